// Set-user-ID root helper through which the manager restarts or reloads its
// own service. It trusts nothing it inherits: caller, own location, every
// file it runs, environment and descriptors are checked or replaced first.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "systemPaths.hpp"

namespace
{
// Takes one word, restart or reload, through a fixed sequence in main: checks of the caller and
// the installed paths, cleaning of environment and descriptors, a "1" on descriptor 3, then the
// action. ownLocation derives the paths from the running program and passes them on in a Location.
// Without systemd the control script receives the word itself; with it, systemctl usually acts,
// after the script's "check" has passed. A failed check ends the process through refuse, so later
// steps can rely on the earlier ones.
constexpr const char* kName = "kelto-manager-service-control";
constexpr const char* kUser = "kelto-manager";
constexpr const char* kUnit = "kelto-manager.service";
constexpr std::size_t kPathBuffer = 4096;

[[noreturn]] void refuse(const char* message)
{
    std::fprintf(stderr, "%s: %s\n", kName, message);
    std::exit(1);
}

// Fills closed descriptors 0 to 2 with /dev/null. Otherwise a file opened later could get number 2
// and receive the error messages. open returns the lowest free number, so going upwards each gap
// is filled by its own number. A failure exits without a message, since standard error may not
// exist yet.
void standardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd)
    {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
        {
            if (open("/dev/null", O_RDWR) != fd)
            {
                std::exit(1);
            }
        }
    }
}

// Accepts root and the manager user, judged by the real uid: the set-user-ID bit makes the
// effective uid 0 whoever the caller is.
void checkCaller()
{
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::size_t size = suggested > 0 ? static_cast<std::size_t>(suggested) : 1024;
    passwd entry {};
    passwd* found = nullptr;
    for (;;)
    {
        char* buffer = static_cast<char*>(std::malloc(size));
        if (buffer == nullptr)
        {
            refuse("cannot allocate user lookup buffer");
        }
        int error = getpwnam_r(kUser, &entry, buffer, size, &found);
        // Copied before the buffer is freed. The value -1 stands for "no such user" and is refused
        // below even if an account really had it.
        uid_t managerUid = found != nullptr ? found->pw_uid : static_cast<uid_t>(-1);
        std::free(buffer);
        // Doubles the buffer up to 65536 bytes, for example 1024, 2048, 4096. If that is still too
        // small, found stays null and the caller is refused.
        if (error == ERANGE && size * 2 <= 65536)
        {
            size *= 2;
            continue;
        }
        uid_t real = getuid();
        if (found == nullptr || managerUid == static_cast<uid_t>(-1) || (real != 0 && real != managerUid) ||
            geteuid() != 0)
        {
            refuse("unauthorized caller");
        }
        return;
    }
}

struct Location
{
    std::string program;
    std::string bin;
    std::string home;
    std::string control;
    std::string processList;
};

// Builds the paths from /proc/self/exe, which the kernel provides, and not from argv[0], which the
// caller chooses. /run/home/bin/kelto-manager-service-control gives the home /run/home.
Location ownLocation()
{
    char target[kPathBuffer];
    ssize_t length = readlink("/proc/self/exe", target, sizeof target);
    // readlink cuts a long path without an error, so a result that nearly fills the buffer is
    // refused as possibly incomplete.
    if (length < 1 || length > static_cast<ssize_t>(kPathBuffer - 2))
    {
        refuse("cannot resolve service control path");
    }
    Location where;
    where.program.assign(target, static_cast<std::size_t>(length));
    std::size_t slash = where.program.rfind('/');
    if (slash == std::string::npos || slash == 0 || where.program.substr(slash + 1) != kName)
    {
        refuse("unexpected service control path");
    }
    where.bin = where.program.substr(0, slash);
    std::size_t above = where.bin.rfind('/');
    // A program in /bin would make the root directory the home; that is refused too.
    if (above == std::string::npos || above == 0)
    {
        refuse("unexpected service control path");
    }
    where.home = where.bin.substr(0, above);
    where.control = where.home + "/bin/kelto-manager-control";
    where.processList = where.home + "/bin/.process_list";
    if (where.control.size() > kPathBuffer - 1 || where.processList.size() > kPathBuffer - 1)
    {
        refuse("unexpected service control path");
    }
    return where;
}

// Demands the given file type, root as owner, and no write permission for group or others: 0755
// passes, 0775 does not. The set-user-ID bit is checked just where the caller asks for it.
void checkPrivilegedPath(const std::string& path, mode_t type, bool setUserId)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
    {
        refuse("required privileged path is unavailable");
    }
    if ((status.st_mode & S_IFMT) != type || status.st_uid != 0 || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    {
        refuse("unsafe privileged path ownership or permissions");
    }
    if (setUserId && (status.st_mode & S_ISUID) == 0)
    {
        refuse("service control is not installed set-user-ID");
    }
}

// Whoever can write a directory above the home could swap the home between
// these checks and the exec.
void checkDirectoriesAboveHome(const std::string& home)
{
    std::string path = home;
    for (;;)
    {
        std::size_t slash = path.rfind('/');
        // /run/deep/home leads to /run/deep, /run and /, where the loop ends after checking the
        // root directory as well.
        path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
        checkPrivilegedPath(path, S_IFDIR, false);
        if (path == "/")
        {
            return;
        }
    }
}

// Needs both signs: systemd's runtime directory and "systemd" as the name of the init process. If
// either cannot be read, the answer is no and the control script is used.
bool systemdMode()
{
    struct stat status {};
    if (stat(SERVICE_CONTROL_SYSTEMD_DIR, &status) != 0)
    {
        return false;
    }
    int fd = open(SERVICE_CONTROL_INIT_COMM, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        return false;
    }
    // One byte more than is read, which leaves room for the terminator.
    char name[32] {};
    ssize_t got = read(fd, name, 31);
    close(fd);
    if (got <= 0)
    {
        return false;
    }
    name[got] = '\0';
    name[std::strcspn(name, "\n")] = '\0';
    return std::strcmp(name, "systemd") == 0;
}

void sanitizeEnvironment()
{
    if (clearenv() != 0 || setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1) != 0 || setenv("LANG", "C", 1) != 0)
    {
        refuse("cannot sanitize environment");
    }
    umask(077);
}

// Keeps 0 to 3: the standard streams, and the descriptor that reportAccepted still needs.
void closeInheritedDescriptors()
{
    DIR* listing = opendir("/proc/self/fd");
    if (listing == nullptr)
    {
        // Without the listing, numbers are closed up to the soft limit: a limit of 1024 ends at
        // 1023, which is also the end when no finite limit is known.
        rlimit limit {};
        long last = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                        ? static_cast<long>(limit.rlim_cur) - 1
                        : 1023;
        for (long fd = 4; fd <= last; ++fd)
        {
            close(static_cast<int>(fd));
        }
        return;
    }
    int own = dirfd(listing);
    while (dirent* entry = readdir(listing))
    {
        char* end = nullptr;
        errno = 0;
        long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which are not numbers, and the listing's own descriptor, which the
        // loop is still reading.
        if (errno == 0 && end != entry->d_name && *end == '\0' && entry->d_name[0] != '-' && fd > 3 && fd != own)
        {
            close(static_cast<int>(fd));
        }
    }
    closedir(listing);
}

// Tells whoever holds the other end of descriptor 3 that all the checks passed; the action's
// result comes later, as the exit status. EBADF means that the caller passed no such descriptor,
// which is allowed.
void reportAccepted()
{
    ssize_t written;
    do
    {
        written = write(3, "1", 1);
    } while (written < 0 && errno == EINTR);
    if (written < 0 && errno != EBADF)
    {
        refuse("cannot report accepted action");
    }
    close(3);
}

// The set-user-ID bit changes just the effective uid; the real uid and the groups are still the
// caller's. The programs run next must see root in all of them.
void restoreRootIdentity()
{
    if (setgroups(0, nullptr) != 0 || setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0)
    {
        refuse("cannot restore root identity");
    }
    if (getuid() != 0 || geteuid() != 0 || getgid() != 0 || getegid() != 0)
    {
        refuse("cannot verify root identity");
    }
}

[[noreturn]] void execControlScript(const Location& where, const char* action)
{
    restoreRootIdentity();
    // Replaces the 077 set by sanitizeEnvironment, so that files the script creates can be
    // readable by others.
    umask(022);
    execl(where.control.c_str(), where.control.c_str(), action, static_cast<char*>(nullptr));
    refuse("cannot execute manager control");
}

// Runs the control script's "check" in a child and turns to systemctl only after exit status 0, so
// a broken configuration doesn't take down a running manager.
[[noreturn]] void checkThenSystemctl(const Location& where, const std::string& action)
{
    const char* failed = action == "reload"
                             ? "the manager configuration or credentials check failed; the manager was not reloaded"
                             : "the manager configuration or credentials check failed; the manager was not restarted";
    pid_t child = fork();
    if (child < 0)
    {
        refuse(failed);
    }
    if (child == 0)
    {
        // Sends the check's standard output to standard error.
        if (dup2(2, 1) < 0)
        {
            _exit(1);
        }
        restoreRootIdentity();
        umask(022);
        execl(where.control.c_str(), where.control.c_str(), "check", static_cast<char*>(nullptr));
        _exit(1);
    }
    int status = 0;
    pid_t waited;
    do
    {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // Death by a signal counts as a failed check, like a nonzero status.
    if (waited != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        refuse(failed);
    }
    restoreRootIdentity();
    // Replaces this process, so the caller receives systemctl's own exit status.
    execl(SERVICE_CONTROL_SYSTEMCTL, "systemctl", action.c_str(), kUnit, static_cast<char*>(nullptr));
    refuse("cannot execute systemctl");
}

// One "is-active" answer, or empty when the attempt gave none.
std::string probeState()
{
    int ends[2];
    if (pipe(ends) != 0)
    {
        return {};
    }
    pid_t child = fork();
    if (child < 0)
    {
        close(ends[0]);
        close(ends[1]);
        return {};
    }
    if (child == 0)
    {
        close(ends[0]);
        if (dup2(ends[1], 1) < 0)
        {
            _exit(1);
        }
        close(ends[1]);
        restoreRootIdentity();
        execl(SERVICE_CONTROL_SYSTEMCTL, "systemctl", "is-active", kUnit, static_cast<char*>(nullptr));
        _exit(1);
    }
    // While the parent held a write end, the read below would never see the end of the pipe if the
    // child printed nothing.
    close(ends[1]);
    char answer[32] {};
    ssize_t got = read(ends[0], answer, 31);
    close(ends[0]);
    int status = 0;
    pid_t waited;
    do
    {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // The child's exit status is not examined, because systemctl is-active exits nonzero for
    // states such as "inactive" while still printing them.
    if (waited != child || got <= 0)
    {
        return {};
    }
    answer[got] = '\0';
    answer[std::strcspn(answer, "\r\n")] = '\0';
    return answer;
}

// Asks up to 60 times, about a minute with the default pause of one second. "active" goes to
// systemctl, "inactive" and "failed" go to the control script, and anything else, such as
// "activating" or no answer, means asking again.
[[noreturn]] void reloadWhenSettled(const Location& where)
{
    for (int attempt = 0; attempt < 60; ++attempt)
    {
        std::string state = probeState();
        if (state == "active")
        {
            checkThenSystemctl(where, "reload");
        }
        if (state == "inactive" || state == "failed")
        {
            execControlScript(where, "reload");
        }
        usleep(SERVICE_CONTROL_PROBE_PAUSE_US);
    }
    refuse("cannot determine a safe manager service state");
}
} // namespace

int main(int argc, char** argv)
{
    // Must come before anything opens a file or prints.
    standardDescriptors();
    // Answered before the caller is checked, so users who may not restart the service can still
    // read the help.
    if (argc == 2 && std::strcmp(argv[1], "-h") == 0)
    {
        std::printf("Usage: %s {restart|reload}\n       %s -h\n\nCommands:\n  restart  Restart the Kelto manager "
                    "service\n  reload   Restart it as well: no daemon rereads its configuration while it runs, and "
                    "agents reconnect\n\nOptions:\n  -h       Show this help\n",
                    kName, kName);
        return 0;
    }
    if (argc != 2 || (std::strcmp(argv[1], "restart") != 0 && std::strcmp(argv[1], "reload") != 0))
    {
        refuse("expected restart, reload, or -h");
    }
    const std::string action = argv[1];
    checkCaller();
    const Location where = ownLocation();
    checkPrivilegedPath(where.program, S_IFREG, true);
    checkPrivilegedPath(where.home, S_IFDIR, false);
    checkPrivilegedPath(where.bin, S_IFDIR, false);
    checkPrivilegedPath(where.control, S_IFREG, false);
    struct stat listStatus {};
    // The process list may be absent, but if present it must meet the same rules as the script. An
    // error other than ENOENT leaves that open and is refused.
    if (stat(where.processList.c_str(), &listStatus) == 0)
    {
        checkPrivilegedPath(where.processList, S_IFREG, false);
    }
    else if (errno != ENOENT)
    {
        refuse("cannot inspect process list");
    }
    checkDirectoriesAboveHome(where.home);
    const bool systemd = systemdMode();
    if (systemd)
    {
        checkPrivilegedPath(SERVICE_CONTROL_SYSTEMCTL, S_IFREG, false);
    }
    sanitizeEnvironment();
    closeInheritedDescriptors();
    // Comes after the last check and before the action, so a "1" is never followed by a refusal
    // over caller or paths.
    reportAccepted();
    if (!systemd)
    {
        execControlScript(where, action.c_str());
    }
    if (action == "restart")
    {
        checkThenSystemctl(where, "restart");
    }
    reloadWhenSettled(where);
}
