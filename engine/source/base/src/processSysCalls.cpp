// The real system calls filled into the process hooks, and error number texts.
#include <base/process.hpp>

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace base::process
{
namespace
{
// Completes a set of replaceable system calls: a hook the caller has set stays, an empty one gets
// the real call. The process functions run this first, so a test needs to set only the hooks it
// wants to replace.
template<typename Hook, typename Real>
void fill(Hook& hook, Real real)
{
    if (!hook)
    {
        hook = real;
    }
}
} // namespace

ProcessSysCalls withDefaults(const ProcessSysCalls& hooks)
{
    // Works on a copy, so the caller's hooks stay as they were.
    ProcessSysCalls calls = hooks;
    fill(calls.fork, [] { return ::fork(); });
    fill(calls.setsid, [] { return static_cast<int>(::setsid()); });
    fill(calls.umask, [](mode_t mode) { return ::umask(mode); });
    // The real open is variadic; the lambda gives it the fixed three-argument form, with the mode
    // passed even when the flags do not use it.
    fill(calls.open, [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); });
    fill(calls.dup2, [](int fd, int fd2) { return ::dup2(fd, fd2); });
    fill(calls.close, [](int fd) { return ::close(fd); });
    fill(calls.fchmod, [](int fd, mode_t mode) { return ::fchmod(fd, mode); });
    fill(calls.write, [](int fd, const void* data, size_t size) { return ::write(fd, data, size); });
    fill(calls.setgroups, [](size_t count, const gid_t* list) { return ::setgroups(count, list); });
    fill(calls.setgid, [](gid_t gid) { return ::setgid(gid); });
    fill(calls.setuid, [](uid_t uid) { return ::setuid(uid); });
    fill(calls.seteuid, [](uid_t uid) { return ::seteuid(uid); });
    fill(calls.sysconf, [](int name) { return ::sysconf(name); });
    return calls;
}

std::string systemErrorText(int errnum)
{
    char buffer[256];
    // GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = ::strerror_r(errnum, buffer, sizeof(buffer));
    // ENOENT, for example, reads "No such file or directory (2)" on Linux.
    return fmt::format("{} ({})", text, errnum);
}
} // namespace base::process
