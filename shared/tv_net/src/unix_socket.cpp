// Unix-domain sockets: binds through a private temporary folder with owner and mode set,
// connects with time-outs, datagram sends.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <shared/debug_op.h>
#include <tv_net/tv_net.h>

#include "io_internal.h"


namespace
{
// Creates, connects and uses Unix-domain sockets. A bind makes a private directory beside the
// target path, binds the socket there as "s", sets mode and owner, starts listening and renames it
// into place, so clients meet only a finished socket. The directory is removed again on success
// and on failure. Connecting needs none of this and goes straight to the path. Both return a
// descriptor the caller must close, and both try to mark it close-on-exec.
constexpr int kBacklog = 128;
constexpr int kTempDirAttempts = 100;
constexpr size_t kTempDirNameMax = 140;
// Limit for binding by name: 105 characters plus "/s" and the NUL make 108 bytes, the size of
// sun_path on Linux.
constexpr size_t kTempDirByNameMax = 105;

void set_cloexec(int sock)
{
    int flags = fcntl(sock, F_GETFD);
    if (flags < 0 || fcntl(sock, F_SETFD, flags | FD_CLOEXEC) < 0)
    {
        mwarn("Cannot set close-on-exec flag to socket: %s (%d)", strerror(errno), errno);
    }
}

// Private directory next to the socket, so the socket gets its owner and mode
// before anyone can reach it.
int make_temp_dir(const char* path, char* dir, size_t dir_size)
{
    const char* slash = strrchr(path, '/');
    // The prefix keeps the slash: for "/run/app/queue" and process 1234 the first try is
    // "/run/app/.w1234_0". Without a slash the directory is made in the current one. It must lie
    // beside the target because a rename cannot cross file systems.
    const int prefix = slash ? static_cast<int>(slash - path + 1) : 0;
    for (int index = 0; index < kTempDirAttempts; ++index)
    {
        int n = snprintf(dir, dir_size, "%.*s.w%d_%d", prefix, path, static_cast<int>(getpid()), index);
        if (n < 0 || static_cast<size_t>(n) >= dir_size)
        {
            errno = ENAMETOOLONG;
            return -1;
        }
        if (mkdir(dir, 0700) == 0)
        {
            return 0;
        }
        // Only a name already in use moves on to the next index; other errors would come back on
        // each try.
        if (errno != EEXIST)
        {
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

int open_private_dir(const char* dir)
{
    int dfd = open(dir, O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (dfd < 0)
    {
        return -1;
    }
    struct stat st;
    // The checks run on the opened descriptor, not the name, so they describe the very directory
    // used from here on. It must belong to the effective user and give no rights to group or
    // others.
    if (fstat(dfd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
    {
        close(dfd);
        errno = EPERM;
        return -1;
    }
    return dfd;
}

int fill_address(struct sockaddr_un* addr, const char* path)
{
    memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    if (strlen(path) > TV_UNIX_PATH_MAX)
    {
        errno = ENAMETOOLONG;
        return -1;
    }
    strncpy(addr->sun_path, path, sizeof(addr->sun_path) - 1);
    return 0;
}

// Binds "s" inside the private directory, gives it its mode and owner, starts
// listening and moves it to its final path.
int bind_in_dir(int sock, int dfd, const char* dir, const char* path, int type, uid_t uid, gid_t gid, mode_t perm)
{
    char bind_path[sizeof(((struct sockaddr_un*)nullptr)->sun_path) + 32];
    if (access("/proc/self/fd", X_OK) == 0)
    {
        // This path stays short however long the directory name is, and it leads to the directory
        // already opened and checked, even if its name has since been changed.
        snprintf(bind_path, sizeof(bind_path), "/proc/self/fd/%d/s", dfd);
    }
    else
    {
        if (strlen(dir) > kTempDirByNameMax)
        {
            errno = ENAMETOOLONG;
            return -1;
        }
        snprintf(bind_path, sizeof(bind_path), "%s/s", dir);
    }
    struct sockaddr_un addr;
    if (fill_address(&addr, bind_path) != 0 || bind(sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0)
    {
        return -1;
    }
    // The mode is set first, because after giving the socket to another user an unprivileged
    // process may no longer change it.
    if (fchmodat(dfd, "s", perm, 0) != 0 || fchownat(dfd, "s", uid, gid, AT_SYMLINK_NOFOLLOW) != 0)
    {
        return -1;
    }
    // Listen before the socket appears, so clients never see it refusing.
    if (type == SOCK_STREAM && listen(sock, kBacklog) != 0)
    {
        return -1;
    }
    // The rename replaces a socket file left at the path in one step, where a direct bind would
    // fail with EADDRINUSE.
    return renameat(dfd, "s", AT_FDCWD, path);
}
} // namespace

int TV_BindUnixDomainWithPerms(const char* path, int type, int max_msg_size, uid_t uid, gid_t gid, mode_t perm)
{
    if (strlen(path) > TV_UNIX_PATH_MAX)
    {
        errno = ENAMETOOLONG;
        return TV_SOCKERR;
    }
    char dir[kTempDirNameMax];
    if (make_temp_dir(path, dir, sizeof(dir)) != 0)
    {
        return TV_SOCKERR;
    }
    int dfd = open_private_dir(dir);
    if (dfd < 0)
    {
        int saved = errno;
        rmdir(dir);
        errno = saved;
        return TV_SOCKERR;
    }

    int sock = socket(PF_UNIX, type, 0);
    if (sock < 0 || bind_in_dir(sock, dfd, dir, path, type, uid, gid, perm) != 0)
    {
        // The clean-up calls may change errno, so the cause is saved first. "s" has to go before
        // rmdir, which removes only empty directories; if it was never created, the unlink just
        // fails.
        int saved = errno;
        unlinkat(dfd, "s", 0);
        close(dfd);
        rmdir(dir);
        if (sock >= 0)
        {
            close(sock);
        }
        errno = saved;
        return TV_SOCKERR;
    }
    close(dfd);
    // The rename has emptied the directory, so it can be removed.
    rmdir(dir);

    if (TV_SetSocketSize(sock, 0, max_msg_size) < 0)
    {
        return tv_close_keep_errno(sock, TV_SOCKERR);
    }
    set_cloexec(sock);
    return sock;
}

int TV_BindUnixDomain(const char* path, int type, int max_msg_size)
{
    return TV_BindUnixDomainWithPerms(path, type, max_msg_size, getuid(), getgid(), 0660);
}

int TV_ConnectUnixDomain(const char* path, int type, int max_msg_size)
{
    struct sockaddr_un addr;
    // A cut path could name another socket.
    if (fill_address(&addr, path) != 0)
    {
        return TV_SOCKERR;
    }
    int sock = socket(PF_UNIX, type, 0);
    if (sock < 0)
    {
        return TV_SOCKERR;
    }
    // For a datagram socket, connect sets the default destination, which lets the senders use
    // plain send.
    if (tv_connect(sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0 ||
        TV_SetSocketSize(sock, 1, max_msg_size) < 0)
    {
        return tv_close_keep_errno(sock, TV_SOCKERR);
    }
    set_cloexec(sock);
    return sock;
}

int TV_ConnectUnixDomainTimeout(const char* path, int recv_timeout)
{
    int sock = TV_ConnectUnixDomain(path, SOCK_STREAM, 65536);
    if (sock < 0)
    {
        return sock;
    }
    // The limits are set once the connection stands, so they apply to later sends and receives and
    // not to connecting. Sending gets a fixed 5 seconds; a recv_timeout of 0 waits without limit.
    if (TV_SetSendTimeout(sock, 5) < 0 || TV_SetRecvTimeout(sock, recv_timeout, 0) < 0)
    {
        close(sock);
        return -1;
    }
    return sock;
}

int TV_SendUnix(int sock, const char* msg, int size)
{
    // A size of 0 means msg is a string, which is sent with its NUL: "ok" goes out as 3 bytes.
    const size_t length = size == 0 ? strlen(msg) + 1 : static_cast<size_t>(size);
    size_t sent = 0;
    long wait_ms = 1;
    int retries = 0;
    while (sent < length)
    {
        ssize_t n = send(sock, msg + sent, length - sent, MSG_NOSIGNAL);
        if (n > 0)
        {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        // Full buffers are waited out with pauses of 1, 2, 4, 8 and 16 ms, 31 ms in all; the sixth
        // failure returns TV_SOCKBUSY. The retries are counted over the whole call and do not
        // start again after a partial send.
        if (n < 0 && errno == ENOBUFS)
        {
            if (retries == 5)
            {
                return TV_SOCKBUSY;
            }
            struct timespec pause = {0, wait_ms * 1000000L};
            nanosleep(&pause, nullptr);
            wait_ms *= 2;
            ++retries;
            continue;
        }
        return TV_SOCKERR;
    }
    return 0;
}

// Needs room for at least one byte, since ret is emptied before size is looked at. At most size -
// 1 bytes are read to leave space for the NUL, so a longer datagram loses its end. Errors return 0
// with an empty string, the same as a closed connection.
int TV_RecvUnix(int sock, int size, char* ret)
{
    ret[0] = '\0';
    if (size <= 1)
    {
        return 0;
    }
    ssize_t n;
    do
    {
        n = recv(sock, ret, static_cast<size_t>(size - 1), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
    {
        return 0;
    }
    ret[n] = '\0';
    return static_cast<int>(n);
}
