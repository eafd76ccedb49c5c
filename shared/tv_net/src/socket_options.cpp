// Socket options: keep-alive and its timings, receive and send time-outs.
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <shared/debug_op.h>
#include <tv_net/tv_net.h>

// Wraps the socket options the daemons set, plus a wait for incoming data. The setters that return
// a result give 0 or -1 and leave errno from the failed call. The size setter only ever asks for a
// larger buffer.
int TV_SetKeepalive(int sock)
{
    int on = 1;
    return setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) == 0 ? 0 : -1;
}

// A value of 0 or less leaves that setting at the system default. The three are independent: a
// failure is logged and the next one is still tried.
void TV_SetKeepalive_Options(int sock, int idle, int intvl, int cnt)
{
    if (cnt > 0 && setsockopt(sock, IPPROTO_TCP, TCP_KEEPCNT, &cnt, sizeof(cnt)) < 0)
    {
        merror("TV_SetKeepalive_Options(TCP_KEEPCNT) failed with error '%s'", strerror(errno));
    }
    if (idle > 0 && setsockopt(sock, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle)) < 0)
    {
        merror("TV_SetKeepalive_Options(TCP_KEEPIDLE) failed with error '%s'", strerror(errno));
    }
    if (intvl > 0 && setsockopt(sock, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof(intvl)) < 0)
    {
        merror("TV_SetKeepalive_Options(TCP_KEEPINTVL) failed with error '%s'", strerror(errno));
    }
}

// A time-out of zero means no limit. When the time runs out, recv fails with EAGAIN.
int TV_SetRecvTimeout(int sock, long seconds, long useconds)
{
    struct timeval tv = {seconds, useconds};
    return setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == 0 ? 0 : -1;
}

int TV_SetSendTimeout(int sock, int seconds)
{
    struct timeval tv = {seconds, 0};
    return setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) == 0 ? 0 : -1;
}

// Mode 0 is the receive buffer and 1 the send buffer; other modes do nothing and return 0. With
// 212992 bytes in place, a request for 66048 changes nothing.
int TV_SetSocketSize(int sock, int mode, int max_msg_size)
{
    if (mode != 0 && mode != 1)
    {
        return 0;
    }
    const int option = mode == 0 ? SO_RCVBUF : SO_SNDBUF;
    int current = 0;
    socklen_t len = sizeof(current);
    if (getsockopt(sock, SOL_SOCKET, option, &current, &len) != 0)
    {
        // An unknown size counts as 0, so a positive request is still tried.
        current = 0;
    }
    if (current >= max_msg_size)
    {
        return 0;
    }
    return setsockopt(sock, SOL_SOCKET, option, &max_msg_size, sizeof(max_msg_size)) == 0 ? 0 : -1;
}

int TV_GetSendBufferSize(int sock)
{
    int size = 0;
    socklen_t len = sizeof(size);
    if (getsockopt(sock, SOL_SOCKET, SO_SNDBUF, &size, &len) != 0)
    {
        return TV_SOCKERR;
    }
    return size;
}

// poll() takes descriptors of any number, unlike select().
int TV_WaitForData(int sock, long seconds)
{
    struct pollfd pfd = {sock, POLLIN, 0};
    int rc = poll(&pfd, 1, static_cast<int>(seconds * 1000));
    // poll reports a bad descriptor as a ready one, so it is turned into an error here. Otherwise
    // 0 means the time ran out, and a hang-up counts as ready.
    if (rc > 0 && (pfd.revents & POLLNVAL))
    {
        errno = EBADF;
        return -1;
    }
    return rc;
}
