// The enrollment daemon's TLS port: a pool of connection slots sized from the
// descriptor limit on one epoll loop, each request enrolled locally or on the
// master node, its reply held until the key writer has put the agent into
// client.keys.
#include <tv_enroll/legacy_port/remote_server.h>

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <array>
#include <vector>

#include <cjson/cJSON.h>
#include <openssl/err.h>

#include <daemon_clients/agent_requests.h>
#include <shared/debug_op.h>
#include <tv_enroll/admission/auth_admission.h>
#include <tv_enroll/admission/auth_request.h>
#include <tv_enroll/legacy_port/legacy_port_state.h>
#include <tv_enroll/basics/limits.h>
#include <tv_enroll/basics/signals.h>
#include <tv_enroll/legacy_port/enrollment_password.h>
#include <tv_enroll/answers/enrollment_retry.h>
#include <tv_enroll/keys/key_table.h>
#include <tv_enroll/writer/key_writer.h>
#include <tv_enroll/admission/replaced_holders.h>
#include <tv_enrollment/check_cert_op.h>
#include <tv_enrollment/ssl_op.h>
#include <tv_net/accept_pause.h>
#include <tv_net/tv_net.h>

#include <tv_enroll/basics/checked.h>

#include "connection_pool.h"

using namespace legacy_port;

namespace
{
// An eventfd handed to the key writer; it becomes readable when tickets may have been settled and
// wakes the loop for releaseKeptReplies.
int g_keptEvent = -1;
int g_listener = -1;
SSL_CTX* g_context = nullptr;
// Running number given to connections as accept_order, which decides who is the oldest when a slot
// has to be freed.
uint64_t g_accepts = 0;
TV_AcceptPause g_acceptPause("at run_remote_server(): accept(): %s");
// True while the listener is in the epoll set with no events asked for.
bool g_listenerPaused = false;

// Replaces the whole event mask of a connection. EPOLLET is not passed by the callers, so a
// connection turns from edge-triggered to level-triggered once its request has been read.
bool modifyEvents(enrolld_client_t* client, uint32_t events)
{
    epoll_event event {};
    event.events = events;
    event.data.u64 = static_cast<uint64_t>(client->slot);
    return epoll_ctl(g_epoll, EPOLL_CTL_MOD, client->socket, &event) == 0;
}

// The listener stays in the set and only its mask changes. Its data must stay 0, the value
// run_remote_server takes for a new connection.
bool watchListener(bool watched)
{
    epoll_event event {};
    event.events = watched ? static_cast<uint32_t>(EPOLLIN) : 0U;
    event.data.u64 = 0;
    return epoll_ctl(g_epoll, EPOLL_CTL_MOD, g_listener, &event) == 0;
}

// A listener that failed to accept stays readable: it is left unwatched while the pause lasts.
void pauseListener(int error)
{
    if (g_acceptPause.failed(error))
    {
        // Out of descriptors: a crowd of silent hosts must not keep every other one out.
        if (const int oldest = oldestUnanswered(); oldest != 0)
        {
            w_auth_client_rejection_logf(false,
                                         "No descriptor is left for a new enrollment connection: the oldest "
                                         "unanswered one, from %s, gives way.",
                                         g_pool[oldest]->address_text);
            delete_client(oldest);
        }
    }
    // The flag is set only if the listener was really unwatched, because resumeListener watches it
    // again only when the flag is set.
    if (g_acceptPause.pauseLeftMs() > 0 && watchListener(false))
    {
        g_listenerPaused = true;
    }
}

// How long the loop may wait: the listener is watched again once its pause is over, and
// idle connections are swept at least once a second.
int resumeListener()
{
    if (!g_listenerPaused)
    {
        return 1000;
    }
    // With 300 ms of pause left the loop waits at most 300 ms, and the next call then watches the
    // listener again.
    if (const int left = g_acceptPause.pauseLeftMs(); left > 0)
    {
        return left;
    }
    // If the change fails, the listener still counts as paused and the next round tries again.
    g_listenerPaused = !watchListener(true);
    return 1000;
}

// Takes one connection per call. Up to the point where the record is put into g_pool, a failure
// must go through freeUnattached; after it the slot owns everything and delete_client has to be
// used.
void acceptClient()
{
    sockaddr_storage peer {};
    socklen_t length = sizeof(peer);
    const int sock = accept(g_listener, reinterpret_cast<sockaddr*>(&peer), &length);
    if (sock < 0)
    {
        pauseListener(errno);
        return;
    }
    auto* client = ENROLLD_CHECKED(static_cast<enrolld_client_t*>(calloc(1, sizeof(enrolld_client_t))));
    // One byte more than the limit, so a full buffer still has room for its terminator.
    client->request = ENROLLD_CHECKED(static_cast<char*>(calloc(1, REMOTE_REQUEST_SIZE + 1)));
    client->reply = ENROLLD_CHECKED(static_cast<char*>(calloc(1, REMOTE_REQUEST_SIZE + 1)));
    client->socket = sock;
    client->accepted_at = monotonicSeconds();
    set_non_blocking(sock);
    if (peer.ss_family == AF_INET)
    {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
        client->address = ENROLLD_CHECKED(malloc(4));
        // The raw address is kept beside its text because connectionsFrom compares 4 or 16 bytes,
        // depending on is_ipv6.
        memcpy(client->address, &v4->sin_addr, 4);
        inet_ntop(AF_INET, &v4->sin_addr, client->address_text, sizeof(client->address_text));
    }
    else if (peer.ss_family == AF_INET6)
    {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        client->address = ENROLLD_CHECKED(malloc(16));
        memcpy(client->address, &v6->sin6_addr, 16);
        client->is_ipv6 = 1;
        get_ipv6_string(&v6->sin6_addr, client->address_text, sizeof(client->address_text));
    }
    else
    {
        merror("IP address family not supported. Rejecting.");
        freeUnattached(client, sock);
        return;
    }
    // One host must not take the slots every other host enrolls through.
    if (connectionsFrom(client) >= enroll_legacy_port_state().config->max_connections_per_source)
    {
        w_auth_client_rejection_logf(false, "Too many connections from %s (limit %d). Rejecting.", client->address_text,
                                     enroll_legacy_port_state().config->max_connections_per_source);
        freeUnattached(client, sock);
        return;
    }
    const int slot = takeSlot();
    // Zero means that every slot is taken and every connection already has its reply made, so none
    // of them may be dropped for the newcomer.
    if (slot == 0)
    {
        merror("Too many connections. Rejecting.");
        freeUnattached(client, sock);
        return;
    }
    client->accept_order = ++g_accepts;
    client->slot = slot;
    g_pool[slot] = client;
    mdebug2("New connection from %s", client->address_text);
    client->tls = SSL_new(g_context);
    if (!client->tls || SSL_set_fd(client->tls, sock) != 1)
    {
        merror("SSL error. Exiting.");
        delete_client(slot);
        return;
    }
    epoll_event event {};
    event.events = EPOLLIN | EPOLLET;
    event.data.u64 = static_cast<uint64_t>(slot);
    // Adding a socket reports it if it is already readable, so a handshake message that arrived
    // before this call is not missed despite the edge trigger.
    if (epoll_ctl(g_epoll, EPOLL_CTL_ADD, sock, &event) != 0)
    {
        merror("Couldn't add event");
        delete_client(slot);
    }
}

// The socket is edge-triggered at this stage, so reading goes on until OpenSSL wants more data;
// stopping earlier could leave bytes for which no further event comes. The client may be freed
// when this returns.
void handleRead(enrolld_client_t* client)
{
    for (;;)
    {
        const int room = REMOTE_REQUEST_SIZE - client->request_length;
        const int got = room > 0 ? SSL_read(client->tls, client->request + client->request_length, room) : 0;
        if (got > 0)
        {
            // The first byte starts the request's own time limit, which sweep_idle_clients uses in
            // place of the handshake's.
            if (client->request_length == 0)
            {
                client->request_started_at = monotonicSeconds();
            }
            client->request_length += got;
            client->request[client->request_length] = '\0';
            // Searched before the size check, so a request whose newline is the very last byte
            // that fits is still accepted. Whatever follows the newline is ignored.
            char* newline = static_cast<char*>(memchr(client->request, '\n', client->request_length));
            if (newline)
            {
                *newline = '\0';
                process_message(client);
                // A reply that waits for client.keys is armed by releaseKeptReplies.
                if (!modifyEvents(client, client->ticket ? EPOLLRDHUP : EPOLLOUT | EPOLLRDHUP))
                {
                    merror("Couldn't modify event");
                    // The agent may already be added, so the connection must end through
                    // enqueue_pending_key, which takes the add back; delete_client alone would
                    // leave it.
                    enqueue_pending_key(-1, client->slot);
                }
                return;
            }
            if (client->request_length > REMOTE_REQUEST_SIZE - 1)
            {
                mdebug1("Enrollment request from %s exceeds %d bytes without a newline terminator. Closing "
                        "connection.",
                        client->address_text, REMOTE_REQUEST_SIZE);
                delete_client(client->slot);
                return;
            }
            continue;
        }
        const int error = SSL_get_error(client->tls, got);
        // Both cases mean that the peer has gone before finishing its request. Nothing was added
        // yet, so closing the slot is enough.
        if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0))
        {
            mdebug2("Client closed connection ip: %s fd: %d", client->address_text, client->socket);
            delete_client(client->slot);
        }
        else if (error == SSL_ERROR_WANT_READ)
        {
            mdebug2("SSL read in progress for socket=%d", client->socket);
        }
        else if (error != SSL_ERROR_WANT_WRITE)
        {
            merror("SSL read error (%d)", error);
            delete_client(client->slot);
        }
        return;
    }
}

// Sends the rest of the reply, then lets enqueue_pending_key settle the add and close the
// connection. The client is freed on both of those paths.
void handleWrite(enrolld_client_t* client)
{
    while (client->written < client->reply_length)
    {
        const int sent = SSL_write(client->tls, client->reply + client->written, client->reply_length - client->written);
        if (sent > 0)
        {
            client->written += sent;
            continue;
        }
        const int error = SSL_get_error(client->tls, sent);
        if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ)
        {
            // The written count is unchanged, so the next EPOLLOUT repeats SSL_write with the same
            // pointer and length, as OpenSSL requires by default after an unfinished write.
            return;
        }
        enqueue_pending_key(-1, client->slot);
        return;
    }
    enqueue_pending_key(0, client->slot);
}

// The writer wrote client.keys: replies whose agent it holds go out, and
// agents it could not keep are withdrawn and refused.
void releaseKeptReplies()
{
    uint64_t drained = 0;
    // Puts the counter back to zero. Its value does not matter, as the state of each waiting
    // ticket is asked for below.
    ssize_t ignored = read(g_keptEvent, &drained, sizeof(drained));
    (void)ignored;
    std::vector<int> settled;
    // Tickets are judged and failed adds withdrawn under one hold of the key lock. The replies
    // follow after its release, because enqueue_pending_key takes that lock itself.
    enrolld_keys_lock_take();
    for (int slot = 1; slot < g_poolSize; ++slot)
    {
        enrolld_client_t* client = g_pool[slot];
        const int state = client && client->ticket ? enrolld_writer_ticket_state(client->ticket) : 0;
        // Zero covers an empty slot, a connection without a ticket and a ticket the writer has not
        // settled yet.
        if (state == 0)
        {
            continue;
        }
        // Cleared so that a later wake-up does not settle the same connection again.
        client->ticket = 0;
        if (state < 0)
        {
            enrolld_writer_withdraw(client->id);
            enrolld_holders_restore(&g_replaced[slot]);
            // The add is already undone here; clearing the flag keeps enqueue_pending_key from
            // withdrawing it a second time and makes the loop below write the refusal.
            client->key_accepted = 0;
        }
        settled.push_back(slot);
    }
    enrolld_keys_lock_release();
    for (int slot : settled)
    {
        enrolld_client_t* client = g_pool[slot];
        if (!client->key_accepted)
        {
            merror("Agent key not saved for %s", client->name);
            snprintf(client->reply, REMOTE_REQUEST_SIZE + 1, "ERROR: Internal manager error adding agent: %s. %s",
                     client->name, "Unable to add agent");
            client->reply_length = static_cast<int>(strlen(client->reply));
        }
        // The time allowed for reading the reply starts now, not when the request was processed,
        // so the wait for the writer does not count against the client.
        client->replied_at = monotonicSeconds();
        if (!modifyEvents(client, EPOLLOUT | EPOLLRDHUP))
        {
            merror("Couldn't modify event");
            enqueue_pending_key(-1, slot);
        }
    }
}

// Drives one connection through handshake, request and reply. Each path that ends the connection
// returns at once, because the record is freed by then.
void handleClient(int slot, uint32_t events)
{
    // The slot can be empty although it had an event: releaseKeptReplies may have closed the
    // connection earlier in the same round.
    enrolld_client_t* client = slot > 0 && slot < g_poolSize ? g_pool[slot] : nullptr;
    if (!client)
    {
        merror("Client not found");
        return;
    }
    // A peer that has shut its side can no longer read a reply.
    if ((events & (EPOLLERR | EPOLLHUP)) || (client->reply_length > 0 && (events & EPOLLRDHUP)))
    {
        // Once a reply exists an agent may have been added for it, so the loss is reported through
        // enqueue_pending_key; before that there is nothing to undo.
        if (client->reply_length > 0)
        {
            enqueue_pending_key(-1, slot);
        }
        else
        {
            delete_client(slot);
        }
        return;
    }
    if (!client->handshake_done)
    {
        const int rc = SSL_accept(client->tls);
        if (rc != 1)
        {
            const int error = SSL_get_error(client->tls, rc);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
            {
                mdebug2("SSL handshake in progress for socket=%d", client->socket);
                return;
            }
            mdebug2("SSL handshake failed for socket=%d: %s", client->socket, ERR_error_string(ERR_get_error(), nullptr));
            // OpenSSL's error queue belongs to the thread, and SSL_get_error consults it, so a
            // leftover could be taken for a failure of the next connection.
            ERR_clear_error();
            delete_client(slot);
            return;
        }
        client->handshake_done = 1;
        mdebug1("SSL handshake completed for socket=%d", client->socket);
        // The certificate is checked once, right after the handshake and before a byte of the
        // request is read.
        if (enroll_legacy_port_state().config->ssl_verify_host && enroll_legacy_port_state().config->ssl_agent_ca &&
            check_x509_cert(client->tls, client->address_text) != 1)
        {
            merror("Unable to verify client certificate.");
            delete_client(slot);
            return;
        }
    }
    // Runs in the same call that completed the handshake: the request may have arrived with its
    // last message, and the edge trigger would not report it again.
    if ((events & EPOLLIN) && client->reply_length == 0)
    {
        handleRead(client);
    }
    else if (events & EPOLLOUT)
    {
        handleWrite(client);
    }
}

} // namespace

// Only empties the pointers; it closes no socket and frees no record, so it must not be called
// while connections are held.
void enrolld_remote_pool_clear(void)
{
    memset(g_pool, 0, sizeof(g_pool));
}

void enrolld_remote_setup(void)
{
    rlimit files {};
    const int open = openDescriptors();
    // With a limit of 1024 and 24 descriptors open, 1000 are spare and 64 of them are held back.
    // That leaves 936 connections and a pool size of 937, unless REMOTE_POOL_SIZE is smaller.
    g_poolSize = getrlimit(RLIMIT_NOFILE, &files) == 0 ? poolSizeFor(files.rlim_cur, open) : REMOTE_POOL_SIZE;
    mdebug1("The enrollment port takes up to %d connections (%d descriptors open, limit %llu).", g_poolSize - 1, open,
            static_cast<unsigned long long>(files.rlim_cur));
    g_epoll = epoll_create1(EPOLL_CLOEXEC);
    if (g_epoll < 0)
    {
        merror("Couldn't initialize epoll");
        exit(1);
    }
    epoll_event stop {};
    stop.events = EPOLLIN | EPOLLET;
    stop.data.u64 = REMOTE_STOP_DATA;
    if (epoll_ctl(g_epoll, EPOLL_CTL_ADD, *enroll_legacy_port_state().stop_fd, &stop) != 0)
    {
        merror("Couldn't add event");
        exit(1);
    }
    g_keptEvent = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event kept {};
    kept.events = EPOLLIN | EPOLLET;
    kept.data.u64 = REMOTE_KEPT_DATA;
    if (g_keptEvent < 0 || epoll_ctl(g_epoll, EPOLL_CTL_ADD, g_keptEvent, &kept) != 0)
    {
        merror("Couldn't add event");
        exit(1);
    }
    // Given to the writer only once the eventfd exists and is being watched.
    enrolld_writer_notify_fd(g_keptEvent);
    g_context = tv_ssl_keys(enroll_legacy_port_state().config->ciphers, enroll_legacy_port_state().config->ssl_manager_cert, enroll_legacy_port_state().config->ssl_manager_key,
                            enroll_legacy_port_state().config->ssl_agent_ca);
    if (!g_context)
    {
        merror("SSL context setup failed (certificate '%s', key '%s'). enrolld reuses the HTTPS agent listener's "
               "pair, issued at installation and never reissued at start: check that both files are owned by "
               "root:kelto-manager with mode 0640, or provision them; see 'Credentials' in the installation guide. "
               "Exiting.",
               enroll_legacy_port_state().config->ssl_manager_cert, enroll_legacy_port_state().config->ssl_manager_key);
        exit(1);
    }
    g_listener = TV_BindTCPPort(enroll_legacy_port_state().config->port, nullptr, enroll_legacy_port_state().config->ipv6);
    if (g_listener <= 0)
    {
        merror("(1206): Unable to Bind port '%d' due to [(%d)-(%s)]", enroll_legacy_port_state().config->port, errno, strerror(errno));
        exit(1);
    }
    // The peer may be gone between the event and accept; a blocking listener would then hold up
    // every other connection.
    set_non_blocking(g_listener);
    g_listenerPaused = false;
    epoll_event listen {};
    // Level-triggered on purpose: only one connection is accepted per round, and those still
    // queued must make the next wait return at once.
    listen.events = EPOLLIN;
    listen.data.u64 = 0;
    if (epoll_ctl(g_epoll, EPOLL_CTL_ADD, g_listener, &listen) != 0)
    {
        merror("Couldn't add event");
        exit(1);
    }
}

// Loads the same ciphers, certificate, key and CA as enrolld_remote_setup, then drops the context
// without opening a socket.
int enrolld_test_tls_material(void)
{
    SSL_CTX* context = tv_ssl_keys(enroll_legacy_port_state().config->ciphers, enroll_legacy_port_state().config->ssl_manager_cert, enroll_legacy_port_state().config->ssl_manager_key,
                                   enroll_legacy_port_state().config->ssl_agent_ca);
    if (!context)
    {
        return -1;
    }
    SSL_CTX_free(context);
    return 0;
}

void* run_remote_server(void*)
{
    enrolld_block_signals();
    if (enroll_legacy_port_state().config->timeout_sec == 0 && enroll_legacy_port_state().config->timeout_usec == 0)
    {
        mdebug1("Network timeout is disabled.");
    }
    else
    {
        mdebug1("Setting network timeout to %.6f sec.",
                static_cast<double>(enroll_legacy_port_state().config->timeout_sec) + static_cast<double>(enroll_legacy_port_state().config->timeout_usec) / 1e6);
    }
    mdebug1("Remote server ready.");
    epoll_event events[1024];
    while ((*enroll_legacy_port_state().running))
    {
        // An interrupted wait returns -1; the event loop below is then skipped and the round goes
        // on to the sweep.
        const int count = epoll_wait(g_epoll, events, 1024, resumeListener());
        bool incoming = false;
        for (int i = 0; i < count; ++i)
        {
            const uint64_t data = events[i].data.u64;
            if (data == 0)
            {
                incoming = true;
            }
            else if (data == REMOTE_KEPT_DATA)
            {
                releaseKeptReplies();
            }
            else if (data == REMOTE_STOP_DATA)
            {
                mdebug1("Received stop signal");
                (*enroll_legacy_port_state().running) = 0;
                break;
            }
            else
            {
                handleClient(static_cast<int>(data), events[i].events);
            }
        }
        // After this round's events: a slot a newcomer takes over gets none of its old connection's.
        if (incoming && (*enroll_legacy_port_state().running))
        {
            acceptClient();
        }
        sweep_idle_clients();
    }
    close(g_epoll);
    g_epoll = -1;
    mdebug1("Remote server thread finished");
    close(g_listener);
    g_listener = -1;
    // Each open connection holds its own reference to the context, so the SSL objects freed
    // further down stay valid until then.
    SSL_CTX_free(g_context);
    g_context = nullptr;
    // Taken back from the writer before the eventfd is closed, so that it does not go on
    // signalling a number that may by then belong to another file.
    enrolld_writer_notify_fd(-1);
    close(g_keptEvent);
    g_keptEvent = -1;
    for (int slot = 1; slot < g_poolSize; ++slot)
    {
        // An agent whose reply never went out does not stay.
        if (g_pool[slot] && g_pool[slot]->key_accepted)
        {
            // On the master this withdraws the add and restores the agents it was to replace; on a
            // worker it asks the master to remove the agent.
            enqueue_pending_key(-1, slot);
        }
        else if (g_pool[slot])
        {
            delete_client(slot);
        }
    }
    return nullptr;
}
