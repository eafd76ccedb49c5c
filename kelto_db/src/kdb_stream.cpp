// The rows of a streamed kdb.sock answer held in the worker's buffer, then sent.
#include "kdb_stream.h"

#include <cstdint>
#include <cstring>
#include <string>

#include <tv_net/tv_net.h>

#include "kdb_peer.h"

namespace
{
// One worker serves one request at a time: its rows, framed, and whose they are.
thread_local std::string t_held;
thread_local int t_peer = -1;

int sendHeld()
{
    const int result = kdb_peer_send_framed(t_peer, t_held.data(), t_held.size());
    t_held.clear();
    // The buffer of a big listing is not kept for the worker's next, small, answer.
    if (t_held.capacity() > 65536)
    {
        t_held.shrink_to_fit();
    }
    return result;
}
} // namespace

int kdb_stream_row(int peer, const char* payload, size_t length)
{
    if (t_peer != peer)
    {
        t_held.clear();
        t_peer = peer;
    }
    const uint32_t header = tv_len_from_wire(static_cast<uint32_t>(length));
    t_held.append(reinterpret_cast<const char*>(&header), sizeof(header));
    t_held.append(payload, length);
    return t_held.size() < KDB_STREAM_HELD_MAX ? 0 : sendHeld();
}

int kdb_stream_flush(int peer)
{
    if (t_peer != peer || t_held.empty())
    {
        return 0;
    }
    return sendHeld();
}
