// The input queue, installed by start-up as the network's frame sink and emptied by
// the message workers, one lane each.
#include <portald/intake/input_queue.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <string_view>
#include <thread>

#include <netinet/in.h>

#include <portald/traffic_metrics/counters.h>
#include <log_throttle/logThrottle.hpp>
#include <shared/debug_op.h>
#include <shared/mutex_op.h>

namespace
{
struct Lane
{
    std::deque<rem_msg_t*> frames;
    pthread_cond_t available = PTHREAD_COND_INITIALIZER;
};

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
// Never destroyed, not even at exit: a worker may wait on its lane across a new init or
// while the process ends.
Lane* const g_lanes = new Lane[REM_MAX_LANES];
size_t g_lane_count = 1;
size_t g_slots = 0;
size_t g_queued = 0;
// Popped and not done yet: a stop waits for these as for the queued ones.
size_t g_in_hand = 0;
std::atomic<size_t> g_next_lane {0};
uint64_t g_bytes_used = 0;
uint64_t g_max_bytes = 0;
// Read by close and shutdown without the queue mutex.
std::atomic<uint64_t> g_sequence {0};
// Of time(), which may be set back.
portald::common::ProcessLogThrottle g_discards {60'000'000'000, nullptr, portald::common::ThrottleClock::Wall};

// The agent a frame comes from, as far as it shows before decoding: its "!id!" prefix, else its
// source address without the port (how the key table finds agents without a prefix).
size_t laneOf(const char* data, size_t length, const struct sockaddr_storage* addr)
{
    if (g_lane_count == 1)
    {
        return 0;
    }
    std::string_view key;
    if (length > 1 && data[0] == '!')
    {
        size_t end = 1;
        while (end < length && data[end] >= '0' && data[end] <= '9')
        {
            ++end;
        }
        if (end > 1 && end < length && data[end] == '!')
        {
            key = std::string_view(data + 1, end - 1);
        }
    }
    if (key.empty() && addr->ss_family == AF_INET)
    {
        const auto* in = reinterpret_cast<const struct sockaddr_in*>(addr);
        key = std::string_view(reinterpret_cast<const char*>(&in->sin_addr), sizeof in->sin_addr);
    }
    else if (key.empty() && addr->ss_family == AF_INET6)
    {
        const auto* in6 = reinterpret_cast<const struct sockaddr_in6*>(addr);
        const auto* bytes = reinterpret_cast<const char*>(&in6->sin6_addr);
        // An IPv4-mapped address is the same agent as its IPv4 form.
        key = IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) ? std::string_view(bytes + 12, 4) : std::string_view(bytes, 16);
    }
    return std::hash<std::string_view> {}(key) % g_lane_count;
}

// Discards are told at least once a minute while they go on, and at once when forced.
void warnDiscards(bool force)
{
    const int64_t now = portald::common::nsOfSeconds(time(nullptr));
    const portald::common::ThrottleReport report = force ? g_discards.flushNow(now) : g_discards.flush(now);
    if (report.report)
    {
        mwarn("Input queue discarded %zu event(s) %s.", static_cast<size_t>(report.occurrences),
              report.windowText().c_str());
    }
}
} // namespace

void rem_queue_init(size_t slots, size_t lanes)
{
    TV_MutexLock locked(&g_lock);
    for (size_t i = 0; i < REM_MAX_LANES; ++i)
    {
        Lane& lane = g_lanes[i];
        for (rem_msg_t* message : lane.frames)
        {
            rem_msg_free(message);
        }
        lane.frames.clear();
    }
    g_lane_count = std::clamp<size_t>(lanes, 1, REM_MAX_LANES);
    g_slots = slots;
    g_queued = 0;
    g_in_hand = 0;
    g_next_lane.store(0);
    g_bytes_used = 0;
    g_sequence.store(0);
}

void rem_set_input_queue_max_bytes(size_t bytes)
{
    TV_MutexLock locked(&g_lock);
    g_max_bytes = bytes;
}

uint64_t rem_get_input_max_bytes(void)
{
    TV_MutexLock locked(&g_lock);
    return g_max_bytes;
}

uint64_t rem_get_input_bytes_used(void)
{
    TV_MutexLock locked(&g_lock);
    return g_bytes_used;
}

size_t rem_claim_lane(void)
{
    TV_MutexLock locked(&g_lock);
    return g_next_lane.fetch_add(1) % g_lane_count;
}

uint64_t rem_input_sequence(void)
{
    return g_sequence.load();
}

int rem_msgpush(const char* data, size_t length, const struct sockaddr_storage* addr, int sock)
{
    auto* message = static_cast<rem_msg_t*>(calloc(1, sizeof(rem_msg_t)));
    if (message == nullptr || (message->data = static_cast<char*>(malloc(length + 1))) == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    memcpy(message->data, data, length);
    message->data[length] = '\0';
    memcpy(&message->addr, addr, sizeof(message->addr));
    message->sock = sock;
    message->size = static_cast<uint32_t>(length);
    bool queued = false;
    {
        TV_MutexLock locked(&g_lock);
        message->counter = g_sequence.fetch_add(1) + 1;
        if (g_max_bytes != 0 && length > g_max_bytes)
        {
            mdebug2("Discarding oversized event from host (%lu bytes > %zu byte limit).",
                    static_cast<unsigned long>(length), static_cast<size_t>(g_max_bytes));
        }
        else if (g_max_bytes != 0 && (g_bytes_used >= g_max_bytes || g_max_bytes - g_bytes_used < length))
        {
            mdebug2("Discarding event from host: byte quota reached (%zu/%zu bytes).", static_cast<size_t>(g_bytes_used),
                    static_cast<size_t>(g_max_bytes));
        }
        // As a circular queue of that many slots: one stays free.
        else if (g_queued + 1 >= g_slots)
        {
            mdebug2("Discarding event from host.");
        }
        else
        {
            Lane& lane = g_lanes[laneOf(data, length, addr)];
            lane.frames.push_back(message);
            ++g_queued;
            g_bytes_used += length;
            pthread_cond_signal(&lane.available);
            queued = true;
        }
    }
    if (queued)
    {
        return 0;
    }
    rem_msg_free(message);
    rem_inc_recv_discarded();
    g_discards.count();
    warnDiscards(false);
    return -1;
}

void rem_report_input_discards(int stopping)
{
    warnDiscards(stopping != 0);
}

rem_msg_t* rem_msgpop_lane(size_t lane)
{
    TV_MutexLock locked(&g_lock);
    Lane& own = g_lanes[lane % REM_MAX_LANES];
    while (own.frames.empty())
    {
        pthread_cond_wait(&own.available, &g_lock);
    }
    rem_msg_t* message = own.frames.front();
    own.frames.pop_front();
    --g_queued;
    ++g_in_hand;
    g_bytes_used = g_bytes_used >= message->size ? g_bytes_used - message->size : 0;
    return message;
}

rem_msg_t* rem_msgpop(void)
{
    return rem_msgpop_lane(0);
}

void rem_msg_free(rem_msg_t* message)
{
    if (message != nullptr)
    {
        free(message->data);
        free(message);
    }
}

void rem_msg_done(rem_msg_t* message)
{
    {
        TV_MutexLock locked(&g_lock);
        g_in_hand = g_in_hand > 0 ? g_in_hand - 1 : 0;
    }
    rem_msg_free(message);
}

size_t rem_queue_drain(int64_t wait_ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<int64_t>(wait_ms, 0));
    for (;;)
    {
        size_t left = 0;
        {
            TV_MutexLock locked(&g_lock);
            left = g_queued + g_in_hand;
        }
        if (left == 0 || std::chrono::steady_clock::now() >= until)
        {
            return left;
        }
        // Only a stop waits here: a short look now and then is enough.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
