// A daemon's start: finding its home, daemonising, and the PID and state files
// of var/run, for the daemons' mains and their signal handling.
#include <shared/daemon_op.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <kelto_paths/kelto_paths.h>

#include <pid_lock/pid_lock.h>
#include <shared/debug_op.h>
#include <shared/file_info.h>
#include <shared/safe_open.h>

#include "alloc_fatal.h"
#include "daemon_op_internal.h"
#include "file_internal.h"

namespace
{
constexpr const char* kRunDir = KELTO_RUN_DIR;

[[noreturn]] void noHome()
{
    merror_exit("(1108): Unable to find Kelto install directory. Export it to KELTO_MANAGER_HOME environment variable.");
}

// First fork of both daemonising forms: the parent and the session leader leave.
bool detach()
{
    for (int round = 0; round < 2; ++round)
    {
        const pid_t pid = fork();
        if (pid < 0)
        {
            merror("(1101): Could not fork due to [(%d)-(%s)].", errno, strerror(errno));
            return false;
        }
        if (pid > 0)
        {
            _exit(0);
        }
        if (round == 0 && setsid() < 0)
        {
            merror("(1112): Error during setsid()-call due to [(%d)-(%s)].", errno, strerror(errno));
            return false;
        }
    }
    // The PID file locked before going to the background is this process's now.
    kelto_pid_lock_moved(static_cast<int>(getpid()));
    return true;
}

// The home is the directory above the first whole "bin" component (one at the very start is stepped over).
std::string cutAtBin(const std::string& dir)
{
    for (size_t pos = dir.find("/bin", 1); pos != std::string::npos; pos = dir.find("/bin", pos + 1))
    {
        if (pos + 4 == dir.size() || dir[pos + 4] == '/')
        {
            return dir.substr(0, pos);
        }
    }
    return dir;
}
} // namespace

std::string w_home_from_executable(const std::string& executable)
{
    const size_t slash = executable.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : executable.substr(0, slash);
    return cutAtBin(dir);
}

char* w_homedir(const char* argv0)
{
    std::string home;
    const char* env = getenv("KELTO_MANAGER_HOME");
    if (env != nullptr && *env != '\0')
    {
        home.assign(env, strnlen(env, file_io::kPathMax - 1));
    }
    else
    {
        for (const char* candidate : {"/proc/self/exe", "/proc/curproc/file", "/proc/self/path/a.out", argv0})
        {
            char resolved[PATH_MAX];
            if (candidate != nullptr && realpath(candidate, resolved) != nullptr)
            {
                home = w_home_from_executable(resolved);
                break;
            }
        }
    }
    if (home.empty() || is_directory(home.c_str()) != 0)
    {
        noHome();
    }
    return tv_dup_view(home);
}

void goDaemon(void)
{
    if (!detach())
    {
        return;
    }
    const int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devnull >= 0)
    {
        dup2(devnull, STDIN_FILENO);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        if (devnull > STDERR_FILENO)
        {
            close(devnull);
        }
    }
    log_set_daemon_mode(1);
}

void goDaemonLight(void)
{
    if (!detach())
    {
        return;
    }
    dup2(STDOUT_FILENO, STDERR_FILENO);
    log_set_daemon_mode(1);
}

int LockPID(const char* name)
{
    int holder = 0;
    if (kelto_pid_lock(kRunDir, name, static_cast<int>(getpid()), &holder) == 0)
    {
        return 0;
    }
    if (errno == EWOULDBLOCK)
    {
        merror("%s is already running in this home (pid %d); not starting a second copy.", name, holder);
    }
    else
    {
        merror("Could not lock the PID file of '%s' in '%s': %s (%d)", name, kRunDir, strerror(errno), errno);
    }
    return -1;
}

int CreatePID(const char* name, int pid)
{
    // NAME_MAX and its terminator: a longer name is refused, never cut.
    char file[256];
    if (name == nullptr || snprintf(file, sizeof file, "%s-%d.pid", name, pid) >= static_cast<int>(sizeof file))
    {
        return -1;
    }
    FILE* stream = w_fopen_at_nofollow(kRunDir, file, "a");
    if (stream == nullptr)
    {
        return -1;
    }
    fprintf(stream, "%d\n", pid);
    if (fchmod(fileno(stream), 0640) != 0)
    {
        merror("(1127): Could not chmod object '%s/%s' due to [(%d)-(%s)].", kRunDir, file, errno, strerror(errno));
        fclose(stream);
        return -1;
    }
    if (fclose(stream) != 0)
    {
        merror("Could not write PID file '%s/%s': %s (%d)", kRunDir, file, strerror(errno), errno);
        return -1;
    }
    return 0;
}

int DeletePID(const char* name)
{
    char file[255];
    if (name == nullptr
        || snprintf(file, sizeof file, "%s/%s-%d.pid", kRunDir, name, static_cast<int>(getpid()))
               >= static_cast<int>(sizeof file))
    {
        return -1;
    }
    struct stat st {};
    if (stat(file, &st) != 0)
    {
        return -1;
    }
    if (unlink(file) != 0)
    {
        merror_no_echo("(1129): Could not unlink file '%s' due to [(%d)-(%s)].", file, errno, strerror(errno));
        return -1;
    }
    return 0;
}

void DeleteState(void)
{
    const char* name = log_get_tag();
    if (name == nullptr || strcmp(name, "unset") == 0)
    {
        merror("At DeleteState(): __local_name is unset.");
        return;
    }
    char file[file_io::kPathMax + 1];
    if (snprintf(file, sizeof file, "%s/%s.state", kRunDir, name) < static_cast<int>(sizeof file))
    {
        unlink(file);
    }
}
