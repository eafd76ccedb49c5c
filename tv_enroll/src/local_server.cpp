/*
 * Answers requests on a local stream socket, one request and one answer per connection. The server
 * thread wakes at least once a second, joins client threads that have ended, accepts a connection
 * and gives it a thread of its own while fewer than LOCAL_MAX_CLIENTS are running; beyond that it
 * answers the client itself. Client threads report their end through the shared list and counter,
 * both under g_clientsLock. Once enrolld_running drops, no more clients are accepted, and the
 * running ones are waited for before the socket is closed and its file removed.
 */
#include <tv_enroll/local_server.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <list>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <shared/debug_op.h>
#include <tv_enroll/enrolld.h>
#include <tv_net/tv_net.h>

#include "checked.h"

namespace
{
// A list node, so its address holds while other clients come and go; the client thread keeps a
// pointer to it until it has set `done`.
struct Client
{
    pthread_t thread;
    int sock;
    bool done;
};

// Guards g_clients and g_inFlight. The counter covers threads still working, while the list also
// holds ended ones not yet joined, so the two can differ.
pthread_mutex_t g_clientsLock = PTHREAD_MUTEX_INITIALIZER;
std::list<Client> g_clients;
int g_inFlight = 0;

pthread_mutex_t g_timeoutWarnLock = PTHREAD_MUTEX_INITIALIZER;
bool g_timeoutWarned = false;

// Receives are always bounded so that every client thread ends and is joined:
// the configured network timeout, or the database timeout when that is off.
void boundReceive(int sock)
{
    long seconds = static_cast<long>(enrolld_cfg.timeout_sec);
    long micros = static_cast<long>(enrolld_cfg.timeout_usec);
    // A zero receive timeout would mean waiting forever. With both values 0 and kdb_timeout 0 the
    // bound is 10 seconds; 0 seconds with 500000 microseconds is kept as half a second.
    if (seconds == 0 && micros == 0)
    {
        seconds = enrolld_cfg.kdb_timeout > 0 ? enrolld_cfg.kdb_timeout : 10;
    }
    if (TV_SetRecvTimeout(sock, seconds, micros) != 0)
    {
        enrolld_lock(&g_timeoutWarnLock);
        const bool first = !g_timeoutWarned;
        g_timeoutWarned = true;
        enrolld_unlock(&g_timeoutWarnLock);
        if (first)
        {
            merror("Could not set timeout to internal socket: %s (%d)", strerror(errno), errno);
        }
    }
}

void* local_client_thread(void* arg)
{
    enrolld_block_signals();
    auto* client = static_cast<Client*>(arg);
    service_local_client(client->sock);
    enrolld_lock(&g_clientsLock);
    // Set under the lock as the last use of `client`: once the lock is released, the server thread
    // may erase the record.
    client->done = true;
    --g_inFlight;
    enrolld_unlock(&g_clientsLock);
    return nullptr;
}

// Joins the threads that have ended; with `all`, every thread.
void reapClients(bool all)
{
    for (;;)
    {
        pthread_t thread {};
        bool found = false;
        enrolld_lock(&g_clientsLock);
        for (auto it = g_clients.begin(); it != g_clients.end(); ++it)
        {
            if (all || it->done)
            {
                thread = it->thread;
                found = true;
                // A thread still running will write to its record, so the record has to outlive
                // the join; one already done can go at once, since its handle has been copied.
                if (it->done)
                {
                    g_clients.erase(it);
                }
                break;
            }
        }
        enrolld_unlock(&g_clientsLock);
        if (!found)
        {
            return;
        }
        // Joined without the lock, because the ending thread needs it to mark itself done.
        pthread_join(thread, nullptr);
        if (all)
        {
            enrolld_lock(&g_clientsLock);
            g_clients.remove_if([](const Client& c) { return c.done; });
            enrolld_unlock(&g_clientsLock);
        }
    }
}

void serve(int client)
{
    enrolld_lock(&g_clientsLock);
    const bool threaded = g_inFlight < LOCAL_MAX_CLIENTS;
    Client* record = nullptr;
    if (threaded)
    {
        ++g_inFlight;
        // Listed before the thread exists, since the thread gets the record's address. Reaping
        // happens on this same thread, so the record cannot vanish before pthread_create has
        // filled in the handle.
        g_clients.push_back({pthread_t {}, client, false});
        record = &g_clients.back();
    }
    enrolld_unlock(&g_clientsLock);
    if (!threaded)
    {
        // At the limit the server thread does the work itself, so further clients wait in the
        // socket's backlog until this one is answered.
        service_local_client(client);
        return;
    }
    int rc = pthread_create(&record->thread, nullptr, local_client_thread, record);
    if (rc != 0)
    {
        merror("at run_local_server(): could not create a client thread: %s", strerror(rc));
        enrolld_lock(&g_clientsLock);
        --g_inFlight;
        // Only this thread adds records, so the last one is still the one added above. No client
        // thread will close the socket, so it is closed here.
        g_clients.pop_back();
        enrolld_unlock(&g_clientsLock);
        close(client);
    }
}
} // namespace

void service_local_client(int sock)
{
    boundReceive(sock);
    char* buffer = ENROLLD_CHECKED(static_cast<char*>(malloc(LOCAL_MAX_REQUEST + 1)));
    // Up to one byte over the limit is accepted, so an oversized request shows as
    // LOCAL_MAX_REQUEST + 1 and is refused. An accepted length thus leaves room for the
    // terminator.
    const int length = TV_RecvSecureTCP(sock, buffer, LOCAL_MAX_REQUEST + 1);
    if (length < 0 && length != -6)
    {
        merror("TV_RecvSecureTCP(): %s", strerror(errno));
    }
    else if (length == -6 || length > LOCAL_MAX_REQUEST)
    {
        merror("TV_RecvSecureTCP(): response size is bigger than expected");
    }
    else if (length == 0)
    {
        mdebug2("Empty message from local client.");
    }
    else
    {
        buffer[length] = '\0';
        char* answer = local_dispatch(buffer);
        const size_t size = strlen(answer);
        TV_SendSecureTCP(sock, static_cast<uint32_t>(size), answer);
        // Answers can carry agent keys, so both the answer and the request are wiped before their
        // memory is freed.
        OPENSSL_cleanse(answer, size);
        free(answer);
    }
    OPENSSL_cleanse(buffer, LOCAL_MAX_REQUEST + 1);
    free(buffer);
    close(sock);
}

void* run_local_server(void*)
{
    enrolld_block_signals();
    mdebug1("Local server thread ready.");
    const int sock = TV_BindUnixDomain(ENROLLD_AUTH_SOCK, SOCK_STREAM, LOCAL_MAX_REQUEST);
    if (sock < 0)
    {
        merror("Unable to bind to socket '%s': '%s'. Closing local server.", ENROLLD_AUTH_SOCK, strerror(errno));
        return nullptr;
    }
    while (enrolld_running)
    {
        // select() overwrites the set and may change the timeout, so both are built anew each
        // round. The one-second limit lets a stop be noticed without any client connecting.
        fd_set set;
        FD_ZERO(&set);
        FD_SET(sock, &set);
        timeval wait {1, 0};
        const int ready = select(sock + 1, &set, nullptr, nullptr, &wait);
        if (ready < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            merror_exit("at run_local_server(): select(): %s", strerror(errno));
        }
        reapClients(false);
        if (ready == 0)
        {
            continue;
        }
        const int client = accept(sock, nullptr, nullptr);
        if (client < 0)
        {
            if (errno != EINTR && !(errno == EBADF && !enrolld_running))
            {
                merror("at run_local_server(): accept(): %s", strerror(errno));
            }
            continue;
        }
        serve(client);
    }
    enrolld_lock(&g_clientsLock);
    int inFlight = g_inFlight;
    enrolld_unlock(&g_clientsLock);
    if (inFlight > 0)
    {
        mdebug1("Waiting for %d in-flight local client thread(s) to finish.", inFlight);
    }
    // At most 100 sleeps of 50 ms. Running out of them only leads to the warning; the joins below
    // still wait.
    for (int waited = 0; inFlight > 0 && waited < 5000; waited += 50)
    {
        usleep(50 * 1000);
        enrolld_lock(&g_clientsLock);
        inFlight = g_inFlight;
        enrolld_unlock(&g_clientsLock);
    }
    if (inFlight > 0)
    {
        mwarn("%d local client thread(s) still in flight after %d ms; proceeding with shutdown.", inFlight, 5000);
    }
    // Their receives and master round trips are bounded, so these joins end.
    reapClients(true);
    mdebug1("Local server thread finished");
    close(sock);
    // The socket file goes with the server: a later start must not look ready before it listens.
    unlink(ENROLLD_AUTH_SOCK);
    return nullptr;
}
