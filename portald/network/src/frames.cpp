// The hand-off from the network to whatever start-up put above it, the close counters
// the netbuffers set, and each worker's current frame, which is compared with them.
#include <portald/network/frames.h>

#include <atomic>
#include <vector>

#include <shared/mutex_op.h>

namespace
{
// Only the pointer is kept, so the installed sink must outlive its use. Callers load it once into
// a local, so the null check and the call see the same sink.
std::atomic<const rem_frame_sink_t*> g_sink {nullptr};

pthread_mutex_t g_counter_lock = PTHREAD_MUTEX_INITIALIZER;
std::vector<uint64_t> g_counters;

thread_local rem_msg_t* t_current = nullptr;
} // namespace

void rem_set_frame_sink(const rem_frame_sink_t* sink)
{
    g_sink.store(sink);
}

int rem_frame_push(const char* data, size_t length, const struct sockaddr_storage* addr, int sock)
{
    const rem_frame_sink_t* sink = g_sink.load();
    return sink != nullptr ? sink->push(data, length, addr, sock) : -1;
}

uint64_t rem_frame_sequence(void)
{
    const rem_frame_sink_t* sink = g_sink.load();
    return sink != nullptr ? sink->sequence() : 0;
}

void rem_initList(size_t count)
{
    TV_MutexLock locked(&g_counter_lock);
    g_counters.assign(count, 0);
}

void rem_setCounter(int sock, uint64_t value)
{
    if (sock < 0)
    {
        return;
    }
    TV_MutexLock locked(&g_counter_lock);
    // Growth goes in steps of 256 and keeps older counters: with 1024 entries, descriptor 1030
    // brings the size to 1280.
    while (g_counters.size() <= static_cast<size_t>(sock))
    {
        g_counters.resize(g_counters.size() + 256, 0);
    }
    g_counters[static_cast<size_t>(sock)] = value;
}

uint64_t rem_getCounter(int sock)
{
    TV_MutexLock locked(&g_counter_lock);
    // A descriptor without an entry reads as 0, as if it had not been closed.
    return sock >= 0 && static_cast<size_t>(sock) < g_counters.size() ? g_counters[static_cast<size_t>(sock)] : 0;
}

rem_msg_t* rem_current_message(void)
{
    return t_current;
}

void rem_set_current_message(rem_msg_t* message)
{
    t_current = message;
}

bool rem_socket_closed_since(int sock)
{
    const rem_msg_t* current = t_current;
    // Equality counts as closed: with a close counter of 57, frame 57 came before the close and
    // frame 58 after it.
    return current != nullptr && sock >= 0 && rem_getCounter(sock) >= current->counter;
}
