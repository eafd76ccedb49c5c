// The legacy port's connection slots: sized from the descriptor limit, taken by a new
// connection (the oldest unanswered one giving way when all are taken), swept when idle.
#include "connection_pool.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <shared/debug_op.h>
#include <tv_enroll/admission/auth_request.h>
#include <tv_enroll/legacy_port/legacy_port_state.h>
#include <tv_enroll/writer/key_writer.h>

namespace legacy_port
{
int g_epoll = -1;
enrolld_client_t* g_pool[REMOTE_POOL_SIZE];

// Slots 1 to g_poolSize - 1 take connections; set at start from the descriptor limit.
int g_poolSize = REMOTE_POOL_SIZE;

// The agents each slot's add replaces: removed once its reply is written, put back when
// client.keys cannot hold the add or the reply cannot be written.
std::array<enrolld_replaced_t, REMOTE_POOL_SIZE> g_replaced;

// Descriptors left to the rest of the daemon beside the legacy port's connections: auth.sock's
// clients, the database and the job registry, the files it writes.
constexpr int kOwnDescriptors = 64;

int openDescriptors()
{
    DIR* folder = opendir("/proc/self/fd");
    if (!folder)
    {
        return 0;
    }
    int count = 0;
    while (const dirent* entry = readdir(folder))
    {
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(folder);
    // The folder's own descriptor was counted.
    return count - 1;
}

// The pool under the open-file limit, keeping the daemon its own descriptors (half of what is
// free when the limit is too low for them all), so plain connects to the legacy port cannot
// leave auth.sock unanswered.
int poolSizeFor(rlim_t limit, int open)
{
    const long long spare = limit == RLIM_INFINITY ? REMOTE_POOL_SIZE + kOwnDescriptors
                                                   : static_cast<long long>(limit) - open;
    const long long slots = spare - std::min<long long>(kOwnDescriptors, spare / 2);
    return static_cast<int>(std::clamp<long long>(slots + 1, 2, REMOTE_POOL_SIZE));
}

int64_t monotonicSeconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

void delete_client(int slot)
{
    enrolld_client_t* client = slot > 0 && slot < g_poolSize ? g_pool[slot] : nullptr;
    if (!client)
    {
        merror("Client not found in pool");
        return;
    }
    epoll_ctl(g_epoll, EPOLL_CTL_DEL, client->socket, nullptr);
    if (client->tls)
    {
        SSL_shutdown(client->tls);
        ERR_clear_error();
        SSL_free(client->tls);
    }
    free(client->address);
    close(client->socket);
    free(client->name);
    free(client->groups);
    free(client->id);
    free(client->request);
    if (client->reply)
    {
        OPENSSL_cleanse(client->reply, REMOTE_REQUEST_SIZE + 1);
        free(client->reply);
    }
    free(client);
    g_pool[slot] = nullptr;
}

// A record that never held a slot's connection.
void freeUnattached(enrolld_client_t* client, int sock)
{
    free(client->address);
    free(client->request);
    free(client->reply);
    free(client);
    close(sock);
}

// Open connections of the same peer address, this one excluded.
int connectionsFrom(const enrolld_client_t* client)
{
    const size_t size = client->is_ipv6 ? 16 : 4;
    int count = 0;
    for (int slot = 1; slot < g_poolSize; ++slot)
    {
        const enrolld_client_t* other = g_pool[slot];
        if (other && other != client && other->is_ipv6 == client->is_ipv6 &&
            memcmp(other->address, client->address, size) == 0)
        {
            ++count;
        }
    }
    return count;
}

// The slot of the oldest connection whose request is not answered yet; 0 when there is none.
int oldestUnanswered()
{
    int oldest = 0;
    for (int slot = 1; slot < g_poolSize; ++slot)
    {
        const enrolld_client_t* client = g_pool[slot];
        if (client && client->reply_length == 0 && (oldest == 0 || client->accept_order < g_pool[oldest]->accept_order))
        {
            oldest = slot;
        }
    }
    return oldest;
}

// A free slot, or the one of the oldest connection whose request is not answered yet: a
// crowd of slow or silent hosts cannot lock every other host out.
int takeSlot()
{
    for (int slot = 1; slot < g_poolSize; ++slot)
    {
        if (!g_pool[slot])
        {
            return slot;
        }
    }
    const int oldest = oldestUnanswered();
    if (oldest != 0)
    {
        w_auth_client_rejection_logf(false,
                                     "Every enrollment connection is taken: the oldest unanswered one, from %s, gives "
                                     "way to a new connection.",
                                     g_pool[oldest]->address_text);
        delete_client(oldest);
    }
    return oldest;
}

void sweep_idle_clients()
{
    const int64_t now = monotonicSeconds();
    for (int slot = 1; slot < g_poolSize; ++slot)
    {
        enrolld_client_t* client = g_pool[slot];
        if (!client)
        {
            continue;
        }
        // A peer that has not sent a byte of its request gets the handshake time only, a
        // started request a few seconds more.
        const int64_t deadline = client->request_length == 0 ? client->accepted_at + enroll_legacy_port_state().config->handshake_timeout
                                                             : client->request_started_at + REMOTE_REQUEST_SECONDS;
        if (client->reply_length == 0 && now >= deadline)
        {
            mdebug2("Closing idle enrolment connection from %s (slot %d)", client->address_text, slot);
            delete_client(slot);
        }
        else if (client->reply_length > 0 && now - client->replied_at >= REMOTE_REPLY_SECONDS)
        {
            // A client that never reads its reply must not hold a slot for good.
            enqueue_pending_key(-1, slot);
        }
    }
}

} // namespace legacy_port

void set_non_blocking(int descriptor)
{
    int flags = fcntl(descriptor, F_GETFL, 0);
    if (flags < 0)
    {
        flags = 0;
    }
    if (fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) < 0)
    {
        merror("Failed to set socket to non-blocking mode: %s", strerror(errno));
    }
}
