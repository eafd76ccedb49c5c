// Process set-up for the engine's start: daemonizing, user and group, pid file, home and
// environment reads, with replaceable system calls for tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>

namespace base::process
{
// System calls used by the operations below; an empty member is replaced by the
// real call, so tests and callers override only what they need.
struct ProcessSysCalls
{
    std::function<int()> fork;
    std::function<int()> setsid;
    std::function<mode_t(mode_t)> umask;
    std::function<int(const char*, int, mode_t)> open;
    std::function<int(int, int)> dup2;
    std::function<int(int)> close;
    std::function<int(int, mode_t)> fchmod;
    std::function<ssize_t(int, const void*, size_t)> write;
    std::function<int(size_t, const gid_t*)> setgroups;
    std::function<int(gid_t)> setgid;
    std::function<int(uid_t)> setuid;
    std::function<int(uid_t)> seteuid;
    std::function<long(int)> sysconf;
};

// Copy of the table with every empty hook set to the real system call.
ProcessSysCalls withDefaults(const ProcessSysCalls& hooks);

// "{} ({})": the C library's message for the error number and the number.
std::string systemErrorText(int errnum);

// Double fork into a new session, umask 027, standard streams on /dev/null.
// Returns only in the detached grandchild; the other two processes _exit(0).
void daemonize(const ProcessSysCalls& hooks = {});

// The supplementary groups become exactly gid, then the real and effective gid.
void setGroup(gid_t gid, const ProcessSysCalls& hooks = {});
void setUser(uid_t uid, const ProcessSysCalls& hooks = {});

using UserLookup = std::function<int(const char*, passwd*, char*, size_t, passwd**)>;
using GroupLookup = std::function<int(const char*, group*, char*, size_t, group**)>;

uid_t getUserId(const std::string& name, const UserLookup& lookup = ::getpwnam_r, const ProcessSysCalls& hooks = {});
gid_t getGroupId(const std::string& name,
                 const GroupLookup& lookup = ::getgrnam_r,
                 const ProcessSysCalls& hooks = {});

// Writes "<pid>\n" to <directory>/<name>-<pid>.pid with mode 0640; returns the
// failure message, nothing on success.
std::optional<std::string>
createPidFile(const std::string& directory, const std::string& name, int pid, const ProcessSysCalls& hooks = {});

// Until enabled, getKeltoHome answers the current working directory.
void enableHomeResolution();
std::filesystem::path getKeltoHome();

using EnvReader = std::function<const char*(const char*)>;
using DirectoryTest = std::function<bool(const std::string&)>;

// Home from KELTO_MANAGER_FORCE_HOME, KELTO_MANAGER_HOME or the parent of the
// executable's bin/ directory; ends the process with status 1 when none exists.
std::filesystem::path
resolveHome(const EnvReader& getEnv, const std::string& executablePath, const DirectoryTest& isDirectory);

// KELTO_ENGINE_STANDALONE equals "true" in any case; read once per process.
bool isStandaloneMode();

// Typed environment readers: unset or unparsable values give the default; a
// value outside the accepted range gives the default and one line on stderr.
std::string getEnvString(const char* name, const std::string& defaultValue);
uint64_t getEnvUnsigned(const char* name, uint64_t defaultValue);
int getEnvInt(const char* name, int defaultValue, int minValue = INT32_MIN, int maxValue = INT32_MAX);
bool getEnvBool(const char* name, bool defaultValue);

// Names the calling thread with the first 15 bytes of name; empty changes nothing.
void setThreadName(const std::string& name);

// Raises the calling thread's nice value by steps (at most to 19), which needs no privilege;
// false when the system refused.
bool lowerThreadPriority(int steps);

// Gives the memory blocks the calling thread's allocator cache keeps back to the
// shared heap, which returns them to the system in time; nothing under an
// allocator without such caches.
void releaseThreadCache();
} // namespace base::process
