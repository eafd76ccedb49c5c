// The cluster framing: a command field and a payload, sent and received over TCP.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "net_alloc.h"
#include <shared/debug_op.h>
#include <shared/randombytes.h>
#include <tv_net/tv_net.h>

#include "io_internal.h"

// Packs a cluster message into one frame of counter, payload length, fixed-width command and
// payload, and takes such frames apart again. The sender checks both sizes, builds the whole frame
// in one buffer and passes it to tv_send_all. The receiver reads the fixed header first, then as
// many payload bytes as that header announces. Both directions use the same byte swap, since
// swapping twice gives back the first value.
uint32_t tv_to_network_order(uint32_t value)
{
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return value;
#else
    return __builtin_bswap32(value);
#endif
}

int TV_SendSecureTCPCluster(int sock, const char* command, const void* payload, size_t length)
{
    // The peer ignores the counter; it stays below 2^31 - 1.
    const uint32_t counter = w_random_uint();
    if (command == nullptr)
    {
        merror("Empty command, not sending message to cluster");
        return -1;
    }
    if (length > TV_CLUSTER_MAX_DATA)
    {
        merror("Data of length %u exceeds maximum allowed %u", static_cast<unsigned>(length), TV_CLUSTER_MAX_DATA);
        return -1;
    }
    const size_t cmd_length = strlen(command);
    if (cmd_length > TV_CLUSTER_CMD_SIZE)
    {
        merror("Command of length %u exceeds maximum allowed %u", static_cast<unsigned>(cmd_length),
               static_cast<unsigned>(TV_CLUSTER_CMD_SIZE));
        return -1;
    }

    const size_t total = TV_CLUSTER_HEADER + length;
    char* buffer = TV_NET_ALLOC(1, total);
    const uint32_t wire_counter = tv_to_network_order(counter);
    const uint32_t wire_length = tv_to_network_order(static_cast<uint32_t>(length));
    memcpy(buffer, &wire_counter, 4);
    memcpy(buffer + 4, &wire_length, 4);
    char* field = buffer + 8;
    memcpy(field, command, cmd_length);
    // A shorter command is closed by one space and filled up with dashes, so "ping" becomes
    // "ping", a space, then dashes to the end of the field. A command that fills the field has
    // neither.
    if (cmd_length < TV_CLUSTER_CMD_SIZE)
    {
        field[cmd_length] = ' ';
        memset(field + cmd_length + 1, '-', TV_CLUSTER_CMD_SIZE - cmd_length - 1);
    }
    if (length > 0)
    {
        memcpy(buffer + TV_CLUSTER_HEADER, payload, length);
    }
    const size_t sent = tv_send_all(sock, buffer, total);
    free(buffer);
    return sent == total ? 0 : TV_SOCKERR;
}

int TV_RecvSecureClusterTCP(int sock, char* ret, size_t length)
{
    char header[TV_CLUSTER_HEADER];
    ssize_t got = tv_recv_all(sock, header, sizeof(header));
    if (got <= 0)
    {
        return static_cast<int>(got);
    }
    uint32_t wire_length = 0;
    memcpy(&wire_length, header + 4, 4);
    const uint32_t size = tv_to_network_order(wire_length);
    if (size > length)
    {
        mwarn("Cluster message size (%u) exceeds buffer length (%u)", size, static_cast<unsigned>(length));
        return -1;
    }
    // The payload is taken off the stream before the command is compared, so an error reply does
    // not leave its text in front of the next header. That text is left in ret, and no NUL is
    // added to it.
    got = size > 0 ? tv_recv_all(sock, ret, size) : 0;
    if (memcmp(header + 8, TV_CLUSTER_ERR_CMD, TV_CLUSTER_CMD_SIZE) == 0)
    {
        return TV_CLUSTER_ERR;
    }
    return static_cast<int>(got);
}
