// kdb.sock: the accept loop, the workers that serve one framed request at a
// time per connection, and the periodic maintenance and backup threads.
#include <kelto_db/kdb_daemon.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <kelto_db/kdb_db.h>
#include <kelto_db/kdb_global.h>
#include <kelto_db/kdb_protocol.h>
#include <shared/debug_op.h>
#include <shared/notify_op.h>
#include <shared/string_op.h>
#include <tv_net/accept_pause.h>
#include <tv_net/tv_net.h>

#include "kdb_peer.h"
#include "kdb_resend.h"
#include "kdb_stream.h"

namespace
{
// Accepts connections on the listener that kdb_server_bind opens, hands them to workers through
// the shared server->notify set, and looks after the databases from two threads that pause a
// second between passes. run_dealer registers a connection and adds it to the set. One worker at a
// time waits there, takes the connection out, lets kdb_serve_one read and answer one request, then
// puts it back or closes it. g_worker_mutex guards that wait and the event slot it fills. The
// thread loops end once kdb_running turns false.
pthread_mutex_t g_worker_mutex = PTHREAD_MUTEX_INITIALIZER;
TV_AcceptPause g_accept_pause("at run_dealer(): accept(): %s");
// Shortest gap between two expiry walks. On a quiet socket the one-second select timeout sets the
// pace instead.
constexpr int64_t kExpiryPeriodMs = 100;
} // namespace

int kdb_server_bind(kdb_server_t* server, const char* path)
{
    // The peer limits are in place before a listener exists to accept from. The timeout is widened
    // to 64 bits first, as a 32-bit product would overflow past 2147483 seconds.
    kdb_peer_set_limits(int64_t {kdb_idle_timeout} * 1000, static_cast<long>(kdb_rlimit_nofile));
    server->listener = TV_BindUnixDomain(path, SOCK_STREAM, KDB_MAX_REQUEST);
    return server->listener < 0 ? -1 : 0;
}

void* run_dealer(void* arg)
{
    auto* server = static_cast<kdb_server_t*>(arg);
    int64_t expired_at = 0;
    while (kdb_running())
    {
        // The walk covers every connection: not once per accept in a burst of them.
        if (const int64_t now = kdb_peer_clock_ms(); now - expired_at >= kExpiryPeriodMs)
        {
            kdb_peer_expire(now);
            expired_at = now;
        }
        // select overwrites the set and, on Linux, the timeout as well, so both are built anew on
        // every turn.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(server->listener, &readable);
        FD_SET(kdb_stop_fd(), &readable);
        struct timeval timeout = {1, 0};
        const int ready = select(std::max(server->listener, kdb_stop_fd()) + 1, &readable, nullptr, nullptr, &timeout);
        if (ready < 0)
        {
            if (errno == EINTR)
            {
                minfo("at run_dealer(): select(): %s", strerror(errno));
                continue;
            }
            merror_exit("at run_dealer(): select(): %s", strerror(errno));
        }
        // A timeout or a wake by the stop descriptor alone ends here. The loop condition then sees
        // the stop, and a timeout lets the expiry walk run without new clients.
        if (ready == 0 || !FD_ISSET(server->listener, &readable))
        {
            continue;
        }
        const int peer = accept(server->listener, nullptr, nullptr);
        if (peer < 0)
        {
            if (errno == EINTR)
            {
                minfo("at run_dealer(): accept(): %s", strerror(errno));
                continue;
            }
            if (g_accept_pause.failed(errno))
            {
                kdb_peer_shed();
            }
            // A connection that could not be accepted leaves the listener readable, so without
            // this sleep select would return at once and the loop would spin.
            usleep(static_cast<useconds_t>(g_accept_pause.pauseLeftMs()) * 1000);
            continue;
        }
        // Registered before it is watched, because a worker can be reading from the descriptor as
        // soon as wnotify_add has put it in the set.
        kdb_peer_open(peer);
        if (wnotify_add(server->notify, peer, WO_READ) < 0)
        {
            merror("at run_dealer(): wnotify_add(%d): %s (%d)", peer, strerror(errno), errno);
            kdb_peer_close(peer);
            continue;
        }
        mdebug1("New client connected (%d).", peer);
    }
    close(server->listener);
    unlink(KDB_SOCK_PATH);
    return nullptr;
}

bool kdb_serve_one(int peer)
{
    // Made on a thread's first request: a thread that serves none holds neither.
    static thread_local const std::unique_ptr<char[]> request_buffer(new char[KDB_MAX_REQUEST + 1]);
    static thread_local const std::unique_ptr<char[]> answer_buffer(new char[KDB_ANSWER_SIZE]);
    char* const request = request_buffer.get();
    char* const answer = answer_buffer.get();
    int length = 0;
    switch (kdb_peer_read(peer, request, &length))
    {
    case KDB_PEER_CLOSED: return false;
    // The rest of the request is still to come: true makes the worker watch the descriptor again,
    // with nothing answered yet.
    case KDB_PEER_PARTIAL: return true;
    case KDB_PEER_COMPLETE: break;
    }
    request[length] = '\0';
    const std::string_view id = kdb_request_id(request, static_cast<size_t>(length));
    // Measured after kdb_request_id has had the buffer, and up to the first NUL, so it can be less
    // than length. For "abc\n" it drops from 4 to 3, and newline remembers to end the answer the
    // same way.
    size_t text_length = strlen(request);
    const bool newline = text_length > 0 && request[text_length - 1] == '\n';
    if (newline)
    {
        request[--text_length] = '\0';
    }
    answer[0] = '\0';
    // The first byte decides before the id does: a '{' goes to kdb_json_command and bypasses the
    // resend store even when an id was found.
    if (request[0] == '{')
    {
        kdb_json_command(request, answer);
    }
    else if (id.empty())
    {
        kdb_parse(request, answer, peer);
    }
    else if (const kdb_served_key_t key = kdb_served_key(id, {request, text_length}); !kdb_resend_answered(key, answer))
    {
        // Runs when no answer is held under this id and text; a repeat of an answered request
        // skips kdb_parse. Storing comes before the sends below, so an answer is on record even if
        // the connection breaks before it arrives.
        kdb_parse(request, answer, peer);
        kdb_resend_done(key, answer);
    }
    // The rows of a streamed answer go before it, now that the database is free again.
    if (kdb_stream_flush(peer) < 0)
    {
        merror("at run_worker(): TV_SendSecureTCP(%d): %s (%d)", peer, strerror(errno), errno);
        return false;
    }
    size_t answer_length = strlen(answer);
    // An empty answer sends nothing, yet the connection still goes idle and back under watch.
    if (answer_length > 0)
    {
        if (newline && answer_length <= KDB_MAX_REQUEST - 2)
        {
            answer[answer_length++] = '\n';
            answer[answer_length] = '\0';
        }
        if (kdb_peer_send(peer, answer, answer_length) < 0)
        {
            merror("at run_worker(): TV_SendSecureTCP(%d): %s (%d)", peer, strerror(errno), errno);
            return false;
        }
    }
    kdb_peer_idle(peer);
    return true;
}

void* run_worker(void* arg)
{
    auto* server = static_cast<kdb_server_t*>(arg);
    while (kdb_running())
    {
        // Held through the wait because the result lands in the shared events array: without the
        // lock another worker could overwrite events[0] before it is read. The other workers queue
        // here meanwhile.
        int result = pthread_mutex_lock(&g_worker_mutex);
        if (result != 0)
        {
            merror_exit("At pthread_mutex_lock(): %s", strerror(result));
        }
        // No bound: a request or the stop ends the wait.
        const int ready = wnotify_wait(server->notify, -1);
        int peer = -1;
        if (ready < 0)
        {
            if (errno == EINTR)
            {
                mdebug1("at run_worker(): wnotify_wait(): %s", strerror(errno));
            }
            else
            {
                merror("at run_worker(): wnotify_wait(): %s", strerror(errno));
            }
        }
        else if (ready > 0 && server->notify->events[0].data.fd != kdb_stop_fd())
        {
            // Taken out of the set while still under the lock, or the next worker could be woken
            // for the same bytes and two would read one connection. The stop descriptor leaves
            // peer at -1.
            peer = server->notify->events[0].data.fd;
            if (wnotify_delete(server->notify, peer, WO_READ) < 0)
            {
                merror("at run_worker(): wnotify_delete(%d): %s (%d)", peer, strerror(errno), errno);
            }
        }
        result = pthread_mutex_unlock(&g_worker_mutex);
        if (result != 0)
        {
            merror_exit("At pthread_mutex_unlock(): %s", strerror(result));
        }
        // Wait errors and the stop leave the turn here, after the unlock; a continue further up
        // would keep the mutex locked for everyone.
        if (peer < 0)
        {
            continue;
        }
        if (!kdb_serve_one(peer))
        {
            kdb_peer_close(peer);
            continue;
        }
        if (wnotify_add(server->notify, peer, WO_READ) < 0)
        {
            // Unwatched, the client would wait for an answer that never comes.
            merror("at run_worker(): wnotify_add(%d): %s (%d)", peer, strerror(errno), errno);
            kdb_peer_close(peer);
        }
    }
    return nullptr;
}

void* run_gc(void*)
{
    int countdown = kdb_config.check_fragmentation_interval;
    while (kdb_running())
    {
        kdb_commit_old();
        // The check runs on the pass that finds zero: with an interval of 3, three passes count
        // down and the fourth checks. An interval of 0 checks on every pass.
        if (countdown > 0)
        {
            --countdown;
        }
        else
        {
            kdb_check_fragmentation();
            countdown = kdb_config.check_fragmentation_interval;
        }
        kdb_close_old();
        kdb_wait_stop(1000);
    }
    return nullptr;
}

void kdb_backup_pass(int64_t now, int64_t* last)
{
    const kdb_backup_settings_t* settings = kdb_config.backup_settings[0];
    // With an interval of 3600 and *last at 1000, a pass at 4599 returns here and one at 4600 goes
    // on.
    if (now - *last < settings->interval)
    {
        return;
    }
    kdb_t* kdb = kdb_open_global();
    if (kdb && kdb->enabled)
    {
        static thread_local const std::unique_ptr<char[]> output(new char[KDB_ANSWER_SIZE]);
        output[0] = '\0';
        if (kdb_global_create_backup(kdb, output.get(), nullptr) != 0)
        {
            merror("Creating Global DB snapshot by interval failed: %s", output.get());
        }
    }
    // A failed snapshot also gets here, and *last still moves to now, so the next try comes a full
    // interval later and not on the next pass.
    kdb_pool_leave(kdb);
    *last = now;
}

void* run_backup(void*)
{
    // Starting from the latest existing backup lets the interval carry on across a restart.
    int64_t last = kdb_global_get_most_recent_backup(nullptr);
    mdebug2("Database backup thread started.");
    while (kdb_running())
    {
        kdb_backup_pass(kdb_now(), &last);
        kdb_wait_stop(1000);
    }
    return nullptr;
}

void kdb_close_all(void)
{
    char** keys = kdb_pool_keys();
    for (char** key = keys; *key; ++key)
    {
        kdb_t* kdb = kdb_pool_get(*key);
        // The keys are a list taken beforehand, so a lookup may find no entry for one of them.
        if (!kdb)
        {
            continue;
        }
        if (kdb->db)
        {
            kdb_close(kdb, true);
        }
        // Balances kdb_pool_get, whether or not the entry had an open database.
        kdb_pool_leave(kdb);
    }
    w_strarray_free(keys);
}
