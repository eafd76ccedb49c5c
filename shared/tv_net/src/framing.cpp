// The length-prefixed framing of the agents' TCP messages: send and bounded receive.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "net_alloc.h"
#include <tv_net/tv_net.h>

#include "io_internal.h"

// Sends and receives messages that start with a four-byte little-endian length. The conversion
// swaps bytes only on big-endian hosts and works in both directions, so sender and receiver share
// it. The receiver checks the announced length against the caller's buffer before it reads any
// payload.
uint32_t tv_len_from_wire(uint32_t value)
{
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return __builtin_bswap32(value);
#else
    return value;
#endif
}

int TV_SendSecureTCP(int sock, uint32_t size, const void* msg)
{
    if (sock < 0)
    {
        return TV_SOCKERR;
    }
    const size_t total = static_cast<size_t>(size) + sizeof(uint32_t);
    char* buffer = TV_NET_ALLOC(1, total);
    const uint32_t header = tv_len_from_wire(size);
    memcpy(buffer, &header, sizeof(header));
    if (size > 0)
    {
        memcpy(buffer + sizeof(header), msg, size);
    }
    errno = 0;
    const size_t sent = tv_send_all(sock, buffer, total);
    free(buffer);
    return sent == total ? 0 : TV_SOCKERR;
}

int TV_RecvSecureTCP(int sock, char* ret, uint32_t size)
{
    uint32_t header = 0;
    ssize_t got = tv_recv_all(sock, &header, sizeof(header));
    if (got <= 0)
    {
        return static_cast<int>(got);
    }
    const uint32_t length = tv_len_from_wire(header);
    if (length > size)
    {
        // The payload stays unread, so the stream no longer stands at the start of a message.
        return TV_SOCKERR;
    }
    if (length == 0)
    {
        return 0;
    }
    got = tv_recv_all(sock, ret, length);
    if (got <= 0)
    {
        return static_cast<int>(got);
    }
    // The NUL is added only where it fits: 9 bytes in a 10-byte buffer get one at index 9, 10
    // bytes get none.
    if (length < size)
    {
        ret[length] = '\0';
    }
    return static_cast<int>(length);
}
