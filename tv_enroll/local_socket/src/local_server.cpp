// auth.sock's listener and the threads that answer its clients, the operator's tools and the
// manager's other daemons.
#include <tv_enroll/local_socket/local_server.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <openssl/crypto.h>

#include <shared/debug_op.h>
#include <tv_enroll/admission/auth_request.h>
#include <tv_enroll/local_socket/local_socket_state.h>
#include <tv_enroll/basics/paths.h>
#include <tv_enroll/basics/signals.h>
#include <tv_net/framed_intake.h>
#include <tv_net/tv_net.h>

#include <tv_enroll/basics/checked.h>

namespace
{
// Connections read side by side: beyond this, a newer one takes the room of the oldest.
constexpr size_t kMaxReading = 128;
// Whole requests waiting for a client thread; past this the reading pauses.
constexpr size_t kMaxQueued = LOCAL_MAX_CLIENTS;

using Request = TV_FramedIntake::Request;

// Client threads, started as requests need them, up to LOCAL_MAX_CLIENTS, and joined at stop.
pthread_mutex_t g_clientsLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_work = PTHREAD_COND_INITIALIZER;
pthread_cond_t g_room = PTHREAD_COND_INITIALIZER;
std::deque<Request> g_queue;
std::vector<pthread_t> g_threads;
int g_idle = 0;
int g_inFlight = 0;
bool g_stopping = false;

void waitOn(pthread_cond_t* condition, int milliseconds = -1)
{
    int rc = 0;
    if (milliseconds < 0)
    {
        rc = pthread_cond_wait(condition, &g_clientsLock);
    }
    else
    {
        timespec until {};
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += milliseconds / 1000;
        until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
        if (until.tv_nsec >= 1000000000L)
        {
            ++until.tv_sec;
            until.tv_nsec -= 1000000000L;
        }
        rc = pthread_cond_timedwait(condition, &g_clientsLock, &until);
    }
    if (rc != 0 && rc != ETIMEDOUT)
    {
        enrolld_check_call(rc, "pthread_cond_wait", __FILE__, __LINE__, __func__);
    }
}

// The network timeout bounds a whole request, and an answer to a peer that does not read;
// with the timeout off, the database timeout does.
int requestDeadlineMs()
{
    const int64_t ms = enroll_local_socket_state().config->timeout_sec * 1000 + enroll_local_socket_state().config->timeout_usec / 1000;
    if (ms > 0)
    {
        return static_cast<int>(ms < 3600 * 1000 ? ms : 3600 * 1000);
    }
    return (enroll_local_socket_state().config->kdb_timeout > 0 ? enroll_local_socket_state().config->kdb_timeout : 10) * 1000;
}

// Requests may carry keys and token secrets.
void discard(Request& request)
{
    if (!request.data.empty())
    {
        OPENSSL_cleanse(request.data.data(), request.data.size());
    }
    close(request.fd);
}

// One request read by the server thread: answered, or closed with the reason logged.
void service_local_client(Request& request)
{
    switch (request.outcome)
    {
        case TV_FramedIntake::TV_INTAKE_OVERSIZED:
            merror("TV_RecvSecureTCP(): response size is bigger than expected");
            break;
        case TV_FramedIntake::TV_INTAKE_FAILED: merror("TV_RecvSecureTCP(): %s", strerror(request.error)); break;
        case TV_FramedIntake::TV_INTAKE_TIMED_OUT:
            // Throttled: a crowd of stalled peers must not flood the log either.
            w_auth_client_rejection_logf(false, "Local client sent no whole request in time. Closing connection.");
            break;
        case TV_FramedIntake::TV_INTAKE_EMPTY: mdebug2("Empty message from local client."); break;
        case TV_FramedIntake::TV_INTAKE_COMPLETE:
        {
            char* answer = local_dispatch(request.data.data());
            const size_t size = strlen(answer);
            TV_SetSendTimeout(request.fd, (requestDeadlineMs() + 999) / 1000);
            TV_SendSecureTCP(request.fd, static_cast<uint32_t>(size), answer);
            OPENSSL_cleanse(answer, size);
            free(answer);
            break;
        }
    }
    discard(request);
}

void* local_client_thread(void*)
{
    enrolld_block_signals();
    enrolld_lock(&g_clientsLock);
    for (;;)
    {
        while (g_queue.empty() && !g_stopping)
        {
            ++g_idle;
            waitOn(&g_work);
            --g_idle;
        }
        if (g_stopping)
        {
            break;
        }
        Request request = std::move(g_queue.front());
        g_queue.pop_front();
        ++g_inFlight;
        enrolld_signal(&g_room);
        enrolld_unlock(&g_clientsLock);
        service_local_client(request);
        enrolld_lock(&g_clientsLock);
        --g_inFlight;
    }
    enrolld_unlock(&g_clientsLock);
    return nullptr;
}

// A whole request goes to an idle client thread, or a new one while there are fewer than the
// limit; a full queue holds the reading until a thread takes one.
void handOver(Request& request)
{
    enrolld_lock(&g_clientsLock);
    while (g_queue.size() >= kMaxQueued && (*enroll_local_socket_state().running))
    {
        waitOn(&g_room, 1000);
    }
    if (!(*enroll_local_socket_state().running))
    {
        enrolld_unlock(&g_clientsLock);
        discard(request);
        return;
    }
    g_queue.push_back(std::move(request));
    if (g_idle >= static_cast<int>(g_queue.size()) || g_threads.size() >= LOCAL_MAX_CLIENTS)
    {
        enrolld_signal(&g_work);
        enrolld_unlock(&g_clientsLock);
        return;
    }
    pthread_t thread {};
    const int rc = pthread_create(&thread, nullptr, local_client_thread, nullptr);
    if (rc == 0)
    {
        g_threads.push_back(thread);
    }
    else
    {
        merror("at run_local_server(): could not create a client thread: %s", strerror(rc));
        if (g_threads.empty())
        {
            discard(g_queue.back());
            g_queue.pop_back();
        }
    }
    enrolld_unlock(&g_clientsLock);
}

void stopClients()
{
    enrolld_lock(&g_clientsLock);
    // Requests no thread has taken get no answer: their peers see the connection close.
    for (Request& request : g_queue)
    {
        discard(request);
    }
    g_queue.clear();
    g_stopping = true;
    enrolld_check_call(pthread_cond_broadcast(&g_work), "pthread_cond_broadcast", __FILE__, __LINE__, __func__);
    int inFlight = g_inFlight;
    if (inFlight > 0)
    {
        mdebug1("Waiting for %d in-flight local client thread(s) to finish.", inFlight);
    }
    for (int waited = 0; inFlight > 0 && waited < 5000; waited += 50)
    {
        enrolld_unlock(&g_clientsLock);
        usleep(50 * 1000);
        enrolld_lock(&g_clientsLock);
        inFlight = g_inFlight;
    }
    if (inFlight > 0)
    {
        mwarn("%d local client thread(s) still in flight after %d ms; proceeding with shutdown.", inFlight, 5000);
    }
    std::vector<pthread_t> threads;
    threads.swap(g_threads);
    enrolld_unlock(&g_clientsLock);
    // Their database and master round trips are bounded, so these joins end.
    for (const pthread_t thread : threads)
    {
        pthread_join(thread, nullptr);
    }
    enrolld_lock(&g_clientsLock);
    g_stopping = false;
    enrolld_unlock(&g_clientsLock);
}
} // namespace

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
    {
        // Requests are read side by side, each within its deadline for the whole frame: a peer
        // that stalls or trickles delays no other one.
        TV_FramedIntake intake(LOCAL_MAX_REQUEST, kMaxReading, "at run_local_server(): accept(): %s");
        std::vector<Request> done;
        while ((*enroll_local_socket_state().running))
        {
            done.clear();
            // Slices of a second, for the running flag.
            if (intake.wait(sock, requestDeadlineMs(), 1000, done) < 0)
            {
                merror_exit("at run_local_server(): select(): %s", strerror(errno));
            }
            for (Request& request : done)
            {
                if (request.outcome == TV_FramedIntake::TV_INTAKE_COMPLETE)
                {
                    handOver(request);
                }
                else
                {
                    service_local_client(request);
                }
            }
        }
    }
    stopClients();
    mdebug1("Local server thread finished");
    close(sock);
    // The socket file goes with the server: a later start must not look ready before it listens.
    unlink(ENROLLD_AUTH_SOCK);
    return nullptr;
}
