#include <portald/input_queue.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <portald/netbuffer.h>
#include <portald/state.h>
#include <shared/debug_op.h>
#include <shared/mutex_op.h>
#include <shared/queue_op.h>

namespace
{
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_available = PTHREAD_COND_INITIALIZER;
circular_queue* g_queue = nullptr;
uint64_t g_bytes_used = 0;
uint64_t g_max_bytes = 0;
// Read by close and shutdown without the queue mutex.
std::atomic<uint64_t> g_sequence {0};
size_t g_discards = 0;
time_t g_last_warning = 0;

thread_local rem_msg_t* t_current = nullptr;

void warnDiscards()
{
    const time_t now = time(nullptr);
    if (g_last_warning != 0 && now >= g_last_warning && now - g_last_warning < 90)
    {
        return;
    }
    if (g_last_warning == 0)
    {
        mwarn("Input queue discarded %zu event(s) so far.", g_discards);
    }
    else
    {
        mwarn("Input queue discarded %zu event(s) in the last %ld s.", g_discards,
              static_cast<long>(now - g_last_warning));
    }
    g_discards = 0;
    g_last_warning = now;
}
} // namespace

void rem_queue_init(size_t slots)
{
    TV_MutexLock locked(&g_lock);
    g_queue = queue_init(slots);
    g_bytes_used = 0;
    g_sequence.store(0);
    g_discards = 0;
    g_last_warning = 0;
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
        else if (queue_push(g_queue, message) != 0)
        {
            mdebug2("Discarding event from host.");
        }
        else
        {
            g_bytes_used += length;
            pthread_cond_signal(&g_available);
            queued = true;
        }
        if (!queued)
        {
            ++g_discards;
        }
    }
    if (queued)
    {
        return 0;
    }
    rem_msg_free(message);
    rem_inc_recv_discarded();
    TV_MutexLock locked(&g_lock);
    warnDiscards();
    return -1;
}

rem_msg_t* rem_msgpop(void)
{
    TV_MutexLock locked(&g_lock);
    rem_msg_t* message = nullptr;
    while ((message = static_cast<rem_msg_t*>(queue_pop(g_queue))) == nullptr)
    {
        pthread_cond_wait(&g_available, &g_lock);
    }
    g_bytes_used = g_bytes_used >= message->size ? g_bytes_used - message->size : 0;
    return message;
}

void rem_msg_free(rem_msg_t* message)
{
    if (message != nullptr)
    {
        free(message->data);
        free(message);
    }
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
    return current != nullptr && current->sock == sock && rem_getCounter(sock) >= current->counter;
}
