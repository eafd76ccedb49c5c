// The frame record and frame sink of frames.cpp, between the listener, the receive
// buffers and the input queue.
#pragma once
// The frames the network cuts and hands up the road. The network knows nothing of
// the input queue: start-up installs it as the sink, and each worker tells the
// network which frame it handles, so that a close or shutdown from that worker can
// tell whether the frame's connection is already gone.
#include <cstddef>
#include <cstdint>

#include <sys/socket.h>

typedef struct rem_msg_t
{
    char* data;                   // owned copy of the frame (TCP: without its length), NUL-terminated
    uint32_t size;                // bytes of data, at most PORTALD_MAX_FRAME
    struct sockaddr_storage addr; // the peer: the accept address (TCP) or the datagram's source (UDP)
    int sock;                     // -1 for UDP
    uint64_t counter;             // the input sequence number given at the push, compared with the close counters
} rem_msg_t;

// Where frames go (0 queued, -1 discarded), and the sequence number of the last frame
// taken, which the close counters record.
typedef struct rem_frame_sink_t
{
    int (*push)(const char* data, size_t length, const struct sockaddr_storage* addr, int sock);
    uint64_t (*sequence)(void);
} rem_frame_sink_t;

// The sink lives as long as the process; null leaves the network without one (frames are dropped).
void rem_set_frame_sink(const rem_frame_sink_t* sink);
int rem_frame_push(const char* data, size_t length, const struct sockaddr_storage* addr, int sock);
uint64_t rem_frame_sequence(void);

// The close counters: per descriptor, the sequence number of the last frame taken when
// its connection was closed or shut down; a frame at or below it came on a connection
// that is gone, even when the descriptor number is in use again.
void rem_initList(size_t count);
void rem_setCounter(int sock, uint64_t value);
uint64_t rem_getCounter(int sock);

// The frame the calling worker handles, or none.
rem_msg_t* rem_current_message(void);
void rem_set_current_message(rem_msg_t* message);
// True when the calling thread handles a frame that came before the connection on this
// descriptor was closed or shut down: whether the frame came on it or named it (an agent's
// former connection), that connection is gone, and the number may be another's by now.
bool rem_socket_closed_since(int sock);
