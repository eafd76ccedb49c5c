// The netbuffers behind the listener: frames cut here go up through the frame sink;
// the send queues are filled by the senders of every part and drained by the listener.
#include <portald/network/netbuffer.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

#include <portald/traffic_metrics/counters.h>
#include <portald/network/frames.h>
#include <portald/daemon_config/settings.h>
#include <shared/debug_op.h>
#include <shared/mutex_op.h>
#include <shared/string_op.h>

// A max_fd of -1 makes entry() refuse every socket until nb_open has grown the table. The receive
// table alone keeps the count of unauthenticated connections, so a connection opened in both
// tables is counted once.
netbuffer_t netbuffer_recv {-1, nullptr, true, 0};
netbuffer_t netbuffer_send {-1, nullptr, false, 0};
// Guards both tables, their entries and the unauthenticated count. Pointers into a table are good
// just while it is held, because nb_open may move the array.
pthread_mutex_t netbuffer_mutex = PTHREAD_MUTEX_INITIALIZER;
wnotify_t* portald_notify = nullptr;

namespace
{
// Callers use the result without a null check, so a failed allocation ends in merror_exit. A null
// result for size 0 is let through, since realloc may return that without having failed.
void* grow(void* memory, size_t size)
{
    void* out = realloc(memory, size);
    if (out == nullptr && size > 0)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    return out;
}

// Needs netbuffer_mutex held for as long as the result is used. A non-null result means the slot
// exists, not that the socket is open; a non-null bqueue marks an open one, which is why callers
// test both.
netbuffer_entry_t* entry(netbuffer_t* table, int sock)
{
    if (sock < 0 || sock > table->max_fd || table->buffers == nullptr)
    {
        return nullptr;
    }
    return &table->buffers[sock];
}

uint32_t readLength(const char* bytes)
{
    // Read as unsigned, because a plain char of 0x80 or more could sign-extend and spoil the
    // higher bits. The lowest byte comes first: 01 02 00 00 gives 1 + 2 * 256 = 513.
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16
           | static_cast<uint32_t>(b[3]) << 24;
}

// Puts the 4-byte header that readLength decodes in front of the payload. A length of 300 (0x12C)
// is written as 2C 01 00 00, whatever the byte order of the host.
std::vector<char> frame(const char* payload, size_t length)
{
    std::vector<char> out(4 + length);
    const auto size = static_cast<uint32_t>(length);
    for (int i = 0; i < 4; ++i)
    {
        out[static_cast<size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xffU);
    }
    memcpy(out.data() + 4, payload, length);
    return out;
}

void watch(int sock, int events)
{
    // With no notifier set the change of interest is dropped, and the queues still work without an
    // event loop.
    if (portald_notify != nullptr)
    {
        wnotify_modify(portald_notify, sock, events);
    }
}
} // namespace

void nb_open(netbuffer_t* table, int sock, const struct sockaddr_storage* peer)
{
    TV_MutexLock locked(&netbuffer_mutex);
    if (table->buffers == nullptr || sock > table->max_fd)
    {
        // max_fd is an index, so the old size is one more than it. With max_fd 3 and socket 7, old
        // is 4 and count is 8, and the memset clears slots 4 to 7. Without that, nb_entry_clear
        // below would free garbage pointers.
        const size_t old = table->buffers == nullptr ? 0 : static_cast<size_t>(table->max_fd) + 1;
        const size_t count = static_cast<size_t>(sock) + 1;
        table->buffers = static_cast<netbuffer_entry_t*>(grow(table->buffers, count * sizeof(netbuffer_entry_t)));
        memset(table->buffers + old, 0, (count - old) * sizeof(netbuffer_entry_t));
        table->max_fd = sock;
    }
    // The descriptor number may have been used before. Clearing the slot frees what is left there
    // and takes a still unauthenticated predecessor off the count before the new connection is
    // added.
    nb_entry_clear(table, sock);
    netbuffer_entry_t* e = &table->buffers[sock];
    memcpy(&e->peer_address, peer, sizeof(e->peer_address));
    e->bqueue = bqueue_init(static_cast<size_t>(portald_options.send_buffer_size), BQ_SHRINK);
    e->open_time = rem_now();
    if (table->counts_unauthenticated)
    {
        ++table->unauthenticated;
    }
}

// Takes no lock itself; the callers here already hold netbuffer_mutex. An empty or out-of-range
// slot is harmless, so it can be called twice for one socket.
void nb_entry_clear(netbuffer_t* table, int sock)
{
    netbuffer_entry_t* e = entry(table, sock);
    if (e == nullptr)
    {
        return;
    }
    if (e->bqueue != nullptr)
    {
        // The count covers open entries that have not authenticated. An authenticated one was
        // already taken off by nb_set_authenticated, and taking it off again would make the count
        // too low.
        if (table->counts_unauthenticated && !e->authenticated && table->unauthenticated > 0)
        {
            --table->unauthenticated;
        }
        bqueue_destroy(e->bqueue);
    }
    free(e->data);
    memset(e, 0, sizeof(*e));
}

bool nb_close_socket(netbuffer_t* recv_table, netbuffer_t* send_table, int sock)
{
    TV_MutexLock locked(&netbuffer_mutex);
    if (rem_socket_closed_since(sock))
    {
        return false;
    }
    // Recorded before close(), because the kernel may hand the same number to a new connection as
    // soon as it is free. nb_set_authenticated compares against this mark to ignore frames of the
    // old connection.
    rem_setCounter(sock, rem_frame_sequence());
    // Any error but EBADF is treated as a finished close, so both entries are released. On EBADF
    // the tables are left alone and the caller gets false.
    if (close(sock) == 0 || errno != EBADF)
    {
        nb_entry_clear(recv_table, sock);
        nb_entry_clear(send_table, sock);
        return true;
    }
    return false;
}

// Ends the traffic but keeps the descriptor and the entry, so the number cannot be reused before
// nb_close_socket runs. The closing flag makes a second call return false and makes nb_recv report
// 0, as for a peer that hung up.
bool nb_shutdown_socket(netbuffer_t* recv_table, int sock)
{
    TV_MutexLock locked(&netbuffer_mutex);
    netbuffer_entry_t* e = entry(recv_table, sock);
    if (rem_socket_closed_since(sock) || e == nullptr || e->bqueue == nullptr || e->closing)
    {
        return false;
    }
    e->closing = 1;
    rem_setCounter(sock, rem_frame_sequence());
    shutdown(sock, SHUT_RDWR);
    return true;
}

// Returns the bytes read, 0 for a closed or closing socket, -1 when recv fails and -2 for an
// oversized frame length. One call reads at most one chunk but may push several frames, or none
// while a frame is incomplete.
int nb_recv(netbuffer_t* recv_table, int sock)
{
    TV_MutexLock locked(&netbuffer_mutex);
    netbuffer_entry_t* e = entry(recv_table, sock);
    if (e == nullptr || e->bqueue == nullptr || e->closing)
    {
        return 0;
    }
    const auto chunk = static_cast<size_t>(portald_options.receive_chunk);
    // There must be room for a whole chunk behind the bytes kept from earlier calls, since recv is
    // told it may write that much.
    if (e->data_size < e->data_len + chunk)
    {
        e->data = static_cast<char*>(grow(e->data, e->data_len + chunk));
        e->data_size = e->data_len + chunk;
    }
    const ssize_t received = recv(sock, e->data + e->data_len, chunk, 0);
    if (received <= 0)
    {
        return static_cast<int>(received);
    }
    e->data_len += static_cast<size_t>(received);
    size_t offset = 0;
    bool cut = false;
    // Example: 10 bytes are held and the first header says 3. Seven bytes are consumed, the 3 left
    // are too few for a header, and the loop ends with offset 7.
    while (e->data_len - offset >= 4)
    {
        const uint32_t length = readLength(e->data + offset);
        if (length > PORTALD_MAX_FRAME)
        {
            // At most 1024 bytes are shown; each takes two hex digits, and one more char holds the
            // terminator.
            const size_t shown = std::min<size_t>(e->data_len - offset, 1024);
            std::vector<char> hex(shown * 2 + 1);
            w_bytes_to_hex(reinterpret_cast<const unsigned char*>(e->data + offset), shown, hex.data(), hex.size());
            mdebug2("Unexpected message (hex): '%s'", hex.data());
            return -2;
        }
        // The frame is not complete yet. Its header stays in the buffer too and is read again on
        // the next call.
        if (e->data_len - offset - 4 < length)
        {
            break;
        }
        rem_frame_push(e->data + offset + 4, length, &e->peer_address, sock);
        offset += 4 + length;
        cut = true;
    }
    if (cut)
    {
        const size_t rest = e->data_len - offset;
        // Moves the unfinished tail to the front so the next call finds a header at offset 0. The
        // ranges can overlap, which memcpy does not allow.
        memmove(e->data, e->data + offset, rest);
        e->data_len = rest;
        // Mode 1 shrinks the buffer to one chunk or the tail, whichever is larger. Mode 2 keeps
        // exactly the tail. Other values leave the buffer at the largest size it has reached.
        switch (portald_options.buffer_relax)
        {
            case 1:
                e->data_size = std::max(chunk, rest);
                e->data = static_cast<char*>(grow(e->data, e->data_size));
                break;
            case 2:
                if (rest == 0)
                {
                    // Freed by hand, because what realloc does with size 0 depends on the
                    // implementation.
                    free(e->data);
                    e->data = nullptr;
                }
                else
                {
                    e->data = static_cast<char*>(grow(e->data, rest));
                }
                e->data_size = rest;
                break;
            default: break;
        }
    }
    return static_cast<int>(received);
}

// Needs netbuffer_mutex held and bytes that already carry their header. Gives -1 for both a closed
// slot and a full queue, so callers that must tell them apart check the slot first.
int nb_queue_frame(netbuffer_t* send_table, int sock, const char* bytes, size_t length)
{
    netbuffer_entry_t* e = entry(send_table, sock);
    if (e == nullptr || e->bqueue == nullptr || bqueue_push(e->bqueue, bytes, length, 0) != 0)
    {
        return -1;
    }
    // Equality means the queue was empty before this push, so write interest has to be switched
    // on. Otherwise it is still on, as nb_send turns it off only once the queue is empty.
    if (bqueue_used(e->bqueue) == length)
    {
        watch(sock, WO_READ | WO_WRITE);
    }
    return 0;
}

// May block: if the queue is full it sleeps once for send_timeout_to_retry seconds and tries
// again. A closed slot fails at once without the sleep. Success means queued, not sent.
int nb_queue(netbuffer_t* send_table, int sock, const char* payload, size_t length, const char* agent_id)
{
    (void)agent_id; // the sender's, for its own messages
    const std::vector<char> bytes = frame(payload, length);
    pthread_mutex_lock(&netbuffer_mutex);
    netbuffer_entry_t* e = entry(send_table, sock);
    bool queued = false;
    if (e != nullptr && e->bqueue != nullptr)
    {
        queued = nb_queue_frame(send_table, sock, bytes.data(), bytes.size()) == 0;
        if (!queued)
        {
            mdebug1("Not enough buffer space. Retrying... [buffer_size=%lu, used=%lu, msg_size=%lu]",
                    static_cast<unsigned long>(e->bqueue->max_length), static_cast<unsigned long>(e->bqueue->length),
                    static_cast<unsigned long>(length));
            // The mutex is released for the sleep, or nb_send could not drain the queue being
            // waited for.
            pthread_mutex_unlock(&netbuffer_mutex);
            sleep(static_cast<unsigned int>(portald_options.send_timeout_to_retry));
            pthread_mutex_lock(&netbuffer_mutex);
            // Looked up again because during the sleep the table may have moved or the socket may
            // have been closed.
            e = entry(send_table, sock);
            queued = e != nullptr && e->bqueue != nullptr
                     && nb_queue_frame(send_table, sock, bytes.data(), bytes.size()) == 0;
        }
    }
    pthread_mutex_unlock(&netbuffer_mutex);
    if (!queued)
    {
        rem_inc_send_discarded();
        mwarn("Package dropped. Could not append data into buffer.");
        return -1;
    }
    return 0;
}

// Never sleeps. Returns -2 when the slot is not open and -1 when the queue has no room;
// send_msg_ex relies on the difference.
int nb_queue_nowait(netbuffer_t* send_table, int sock, const char* payload, size_t length)
{
    const std::vector<char> bytes = frame(payload, length);
    TV_MutexLock locked(&netbuffer_mutex);
    netbuffer_entry_t* e = entry(send_table, sock);
    if (e == nullptr || e->bqueue == nullptr)
    {
        return -2;
    }
    return nb_queue_frame(send_table, sock, bytes.data(), bytes.size());
}

int nb_send(netbuffer_t* send_table, int sock)
{
    TV_MutexLock locked(&netbuffer_mutex);
    netbuffer_entry_t* e = entry(send_table, sock);
    if (e == nullptr || e->bqueue == nullptr)
    {
        return 0;
    }
    std::vector<char> chunk(static_cast<size_t>(portald_options.send_chunk));
    // Peeking leaves the bytes queued. If 4096 are peeked and the socket takes 1000, only those
    // 1000 are dropped and the other 3096 go out first next time.
    const size_t copied = bqueue_peek(e->bqueue, chunk.data(), chunk.size(), 0);
    int result = 0;
    if (copied > 0)
    {
        const ssize_t sent = send(sock, chunk.data(), copied, MSG_DONTWAIT);
        if (sent > 0)
        {
            bqueue_drop(e->bqueue, static_cast<size_t>(sent));
            result = static_cast<int>(sent);
        }
        else if (sent < 0)
        {
            if (errno != EAGAIN)
            {
                // Logging may change errno, so it is saved and put back for the caller. EAGAIN
                // just means the socket is full for now and is not logged.
                const int error = errno;
                merror("Could not send data to socket %d: %s (%d)", sock, strerror(error), error);
                errno = error;
            }
            return -1;
        }
    }
    if (bqueue_used(e->bqueue) == 0)
    {
        // An empty queue must stop asking for write events, since a socket with free space is
        // nearly always writable and would keep waking the listener.
        watch(sock, WO_READ);
    }
    return result;
}

void nb_set_authenticated(netbuffer_t* recv_table, int sock, uint64_t sequence)
{
    TV_MutexLock locked(&netbuffer_mutex);
    netbuffer_entry_t* e = entry(recv_table, sock);
    // A counter at or above the frame's sequence means the socket was closed or shut down after
    // that frame was taken in, so the frame must not authenticate whoever holds the number now.
    // The authenticated test keeps a connection from being subtracted twice.
    if (e == nullptr || e->bqueue == nullptr || e->authenticated || rem_getCounter(sock) >= sequence)
    {
        return;
    }
    e->authenticated = 1;
    if (recv_table->unauthenticated > 0)
    {
        --recv_table->unauthenticated;
    }
}

uint64_t nb_unauthenticated_count(netbuffer_t* recv_table)
{
    TV_MutexLock locked(&netbuffer_mutex);
    return recv_table->unauthenticated;
}

// Lists the sockets opened at or before cutoff that have not authenticated. The caller frees the
// array; when none qualifies the result is null and count is 0.
int* nb_collect_unauthenticated(netbuffer_t* recv_table, time_t cutoff, size_t* count)
{
    TV_MutexLock locked(&netbuffer_mutex);
    *count = 0;
    if (recv_table->buffers == nullptr || recv_table->unauthenticated == 0)
    {
        return nullptr;
    }
    int* out = nullptr;
    // Stopping at the unauthenticated count ends the scan early and also keeps writes inside the
    // array, which has that many places.
    for (int sock = 0; sock <= recv_table->max_fd && *count < recv_table->unauthenticated; ++sock)
    {
        const netbuffer_entry_t& e = recv_table->buffers[sock];
        if (e.bqueue != nullptr && !e.authenticated && e.open_time <= cutoff)
        {
            if (out == nullptr)
            {
                out = static_cast<int*>(grow(nullptr, recv_table->unauthenticated * sizeof(int)));
            }
            out[(*count)++] = sock;
        }
    }
    return out;
}

// Unlike nb_collect_unauthenticated, this can return a non-null array with count 0, which the
// caller must still free. Sockets already shutting down are left out.
int* nb_collect_open(netbuffer_t* recv_table, size_t* count)
{
    TV_MutexLock locked(&netbuffer_mutex);
    *count = 0;
    if (recv_table->buffers == nullptr)
    {
        return nullptr;
    }
    int* out = static_cast<int*>(grow(nullptr, (static_cast<size_t>(recv_table->max_fd) + 1) * sizeof(int)));
    for (int sock = 0; sock <= recv_table->max_fd; ++sock)
    {
        const netbuffer_entry_t& e = recv_table->buffers[sock];
        if (e.bqueue != nullptr && !e.closing)
        {
            out[(*count)++] = sock;
        }
    }
    return out;
}

void TEST_nb_reset(void)
{
    TV_MutexLock locked(&netbuffer_mutex);
    for (netbuffer_t* table : {&netbuffer_recv, &netbuffer_send})
    {
        for (int sock = 0; sock <= table->max_fd && table->buffers != nullptr; ++sock)
        {
            // The entries own their queues and data, so they are released before the array that
            // holds them. The sockets themselves are not closed.
            nb_entry_clear(table, sock);
        }
        free(table->buffers);
        table->buffers = nullptr;
        table->max_fd = -1;
        table->unauthenticated = 0;
    }
}
