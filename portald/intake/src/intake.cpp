// The message workers: each frame of the input queue is deciphered and answered here,
// events go to the dispatcher's batch queue, control messages to the control queue.
#include <portald/intake/intake.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <portald/agent_status/control_msg.h>
#include <portald/traffic_metrics/counters.h>
#include <portald/intake/control_queue.h>
#include <portald/intake/dispatcher.h>
#include <portald/intake/event_drops.h>
#include <portald/network/listener.h>
#include <portald/network/netbuffer.h>
#include <portald/network/rejections.h>
#include <portald/network/sender.h>
#include <portald/daemon_config/settings.h>
#include <shared/debug_op.h>
#include <shared/mutex_op.h>
#include <tv_crypto/secure_msg.h>
#include <tv_net/tv_net.h>

namespace
{
// Shared by the message workers: handleEvent counts a drop here when the batch queue takes no
// event, and rem_report_dropped_events reports what is still held back.
rem_drop_counter_t g_queue_drops {};
// Null until a handler is set. It is loaded once per acknowledgment into a local, so a change from
// another thread cannot come between the null test and the call.
std::atomic<rem_upgrade_ack_handler_t> g_upgrade_ack {nullptr};
constexpr const char* kQueueDropPrefix = "Events queue discarded";

// Indexed by the platform's address family number, so the position of each name matters: AF_INET
// is 2 and AF_INET6 is 10. The names only serve the error text for families that are not handled.
constexpr const char* kFamilies[] = {
    "AF_UNSPEC",   "AF_LOCAL/AF_UNIX/AF_FILE", "AF_INET",     "AF_AX25",      "AF_IPX",    "AF_APPLETALK",
    "AF_NETROM",   "AF_BRIDGE",                "AF_ATMPVC",   "AF_X25",       "AF_INET6",  "AF_ROSE",
    "AF_DECnet",   "AF_NETBEUI",               "AF_SECURITY", "AF_KEY",       "AF_NETLINK/AF_ROUTE",
    "AF_PACKET",   "AF_ASH",                   "AF_ECONET",   "AF_ATMSVC",    "AF_RDS",    "AF_SNA",
    "AF_IRDA",     "AF_PPPOX",                 "AF_WANPIPE",  "AF_LLC",       "AF_IB",     "AF_MPLS",
    "AF_CAN",      "AF_TIPC",                  "AF_BLUETOOTH", "AF_IUCV",     "AF_RXRPC",  "AF_ISDN",
    "AF_PHONET",   "AF_IEEE802154",            "AF_CAIF",     "AF_ALG",       "AF_NFC",    "AF_VSOCK",
    "AF_KCM",      "AF_QIPCRTR",               "AF_SMC",      "AF_XDP",       "AF_MCTP"};
// Ties the table to the bound of 46 in addressText; a name added or removed here has to change
// both.
static_assert(sizeof(kFamilies) / sizeof(kFamilies[0]) == 46);

// Larger than a frame, because the text is deciphered into it before admitted compares its length
// with PORTALD_MAX_FRAME.
constexpr size_t kClearSize = PORTALD_MAX_FRAME + 1 + 16;

// Writes the source address without its port, the form used for the key lookups and the logs.
// False means the family is neither IPv4 nor IPv6, or that the conversion failed.
bool addressText(const struct sockaddr_storage& address, char* out, size_t size)
{
    if (address.ss_family == AF_INET)
    {
        return get_ipv4_string(&reinterpret_cast<const struct sockaddr_in*>(&address)->sin_addr, out, size) == 0;
    }
    if (address.ss_family == AF_INET6)
    {
        return get_ipv6_string(&reinterpret_cast<const struct sockaddr_in6*>(&address)->sin6_addr, out, size) == 0;
    }
    const int family = address.ss_family;
    // Keeps the table index in range; the family type is unsigned, so there is no lower bound to
    // test. Family 1 is logged by name, 46 by its number alone.
    if (family < 46)
    {
        merror("IP address family '%d':'%s' not supported.", family, kFamilies[family]);
    }
    else
    {
        merror("IP address family '%d' not found.", family);
    }
    return false;
}

void closeSocket(int sock)
{
    // A negative number stands for a datagram frame or for no old socket to close, so callers pass
    // either without testing it first.
    if (sock >= 0)
    {
        _close_sock(&portald_keys, sock);
    }
}

// Callers give up the keys' read lock before this, since closing a connection also changes the key
// table.
void reject(const rem_msg_t* message)
{
    closeSocket(message->sock);
    rem_inc_recv_unknown();
}

// Neither way of sending waits, so a peer that does not read cannot hold up the worker's lane. The
// ping is counted even if the reply could not be sent.
void answerPing(const rem_msg_t* message, const char* srcip)
{
    static const char pong[] = "#pong";
    if (message->sock < 0)
    {
        // Two cases are enough here, as addressText has already turned away other families.
        const socklen_t length =
            message->addr.ss_family == AF_INET6 ? sizeof(struct sockaddr_in6) : sizeof(struct sockaddr_in);
        const ssize_t sent = sendto(portald_udp_socket, pong, 5, MSG_DONTWAIT,
                                    reinterpret_cast<const struct sockaddr*>(&message->addr), length);
        if (sent < 5)
        {
            mdebug1("Ping reply to '%s' could not be sent: %s (%d)", srcip, strerror(errno), errno);
        }
    }
    else if (nb_queue_nowait(&netbuffer_send, message->sock, pong, 5) == -1)
    {
        mdebug1("TCP peer [%d] from '%s' is not reading its ping replies. Closing.", message->sock, srcip);
        closeSocket(message->sock);
    }
    rem_inc_recv_ping();
}

// On Refused, admitted drops the frame and closes the connection it came on, not the one the agent
// holds.
enum class Session
{
    Continue,
    Refused,
};

// Under the entry's mutex: whether this frame may use the agent, and which old socket goes.
Session resolveSessionConflict(agent_keyentry_t* entry, const rem_msg_t* message, int decoded, const char* srcip,
                               int* oldSocket)
{
    // The keys' read lock is shared by the workers, so it does not protect the session fields;
    // this lock makes the test and the change one step.
    TV_MutexLock locked(&entry->lock);
    const int current = entry->socket;
    // No conflict: the agent holds no connection, or the frame came on the one it holds.
    if (current == -1 || current == message->sock)
    {
        // An ordinary frame on the agent's own connection proves the session. A result of 4 does
        // not, and leaves the mark as it is.
        if (decoded == 0)
        {
            entry->session_unproven = 0;
        }
        return Session::Continue;
    }
    const time_t now = rem_now();
    const int overtake = portald_remote.connection_overtake_time;
    // A result of 4 is accepted while no other connection holds the agent, but it never displaces
    // one, however idle that one is.
    if (decoded == 4)
    {
        rem_log_rejected_frame(REM_REJECT_NOT_NEWER,
                               "Frame for agent ID '%s' from '%s' is not newer than the last one accepted from that "
                               "agent: it cannot take over the agent's current connection.",
                               entry->id, srcip);
        return Session::Refused;
    }
    const time_t lastSeen = __atomic_load_n(&entry->last_received, __ATOMIC_SEQ_CST);
    const bool unproven = entry->session_unproven != 0;
    // With an overtake time of 60, a connection last heard 61 seconds ago gives way and one heard
    // 60 seconds ago does not. At 0 the idle rule is off and only an unproven session can be
    // displaced.
    if (unproven || (overtake > 0 && now - lastSeen > overtake))
    {
        mdebug2("%s socket [%d] from agent ID '%s' will be closed.", unproven ? "Unproven" : "Idle", current,
                entry->id);
        // Set at once, still under the entry's lock, so that a third connection arriving now does
        // not find the agent idle too.
        __atomic_store_n(&entry->last_received, now, __ATOMIC_SEQ_CST);
        entry->session_conflict_since = 0;
        entry->session_unproven = 0;
        *oldSocket = current;
        return Session::Continue;
    }
    if (entry->session_conflict_since == 0)
    {
        entry->session_conflict_since = now;
    }
    // A grace time for ordinary reconnects. With an overtake time of 60 and a conflict that began
    // at 1000, refusals up to 1060 give only a debug line; from 1061 the key is reported as in
    // use. At 0 it is reported from the first refusal.
    if (overtake > 0 && now - entry->session_conflict_since <= overtake)
    {
        mdebug2("Agent ID '%s' reconnected from '%s' before its previous session was closed.", entry->id, srcip);
    }
    else
    {
        rem_log_rejected_frame(REM_REJECT_KEY_IN_USE, "Agent key already in use: agent ID '%s' (source IP: %s)",
                               entry->id, srcip);
    }
    return Session::Refused;
}

// Compares the socket's counter with the sequence number the input queue gave the frame. Frame 41
// is stale if the counter is 41 or more and current if it is 40. Datagram frames have no
// connection and are never stale.
bool connectionGone(const rem_msg_t* message)
{
    return message->sock >= 0 && rem_getCounter(message->sock) >= message->counter;
}

// Binds the agent to the frame's connection, validates and acknowledges the message
// and hands it to the control worker.
void handleControl(int index, const rem_msg_t* message, char* text, size_t length, int decoded, int oldSocket)
{
    // A shutdown message is often the last thing before the close, so its connection may be gone
    // by the time it is handled. It must still be processed, and is exempt from the test below.
    const bool shutdownMessage = strncmp(text, "agent shutdown ", 15) == 0;
    if (message->sock >= 0 && connectionGone(message) && !shutdownMessage)
    {
        // The session check may already have decided to displace the old connection, so that one
        // is closed even though this frame is dropped.
        keys_unlock();
        closeSocket(oldSocket);
        rem_inc_recv_dequeued();
        return;
    }
    agent_keyentry_t* entry = portald_keys.entries[index];
    agent_keyentry_t* copy = nullptr;
    bool bound = false;
    {
        TV_MutexLock locked(&entry->lock);
        __atomic_store_n(&entry->transport, message->sock >= 0 ? REMOTE_TCP : REMOTE_UDP, __ATOMIC_SEQ_CST);
        memcpy(&entry->peer_address, &message->addr, sizeof(entry->peer_address));
        // Taken after transport and address are set, so the copy carries this frame's values. It
        // serves the steps after keys_unlock, when the entry may no longer be touched.
        copy = TV_DupKeyEntry(entry);
        if (message->sock < 0)
        {
            // Unbinds the agent from an earlier TCP connection; resolveSessionConflict then finds
            // no conflict.
            entry->socket = -1;
        }
        else if (!connectionGone(message))
        {
            // Only a live connection, and always with its key table entry, which its close
            // undoes: a number bound past its connection's close is soon another agent's.
            if (decoded == 4 && entry->socket != message->sock)
            {
                // A new connection opened with a result of 4 stays displaceable without any idle
                // time, until an ordinary frame on it clears the mark.
                entry->session_unproven = 1;
            }
            entry->socket = message->sock;
            bound = true;
        }
    }
    if (copy == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    // Still under the read lock, which keeps the index valid. A shutdown message whose connection
    // is gone gets here unbound and is not entered in the table.
    if (bound)
    {
        switch (TV_AddSocket(&portald_keys, index, message->sock))
        {
            case 1: mdebug2("TCP socket %d already in keystore. Updating...", message->sock); break;
            case 2: mdebug2("TCP socket %d added to keystore.", message->sock); break;
            default: merror("Couldn't add TCP socket to keystore."); break;
        }
    }
    char* cleaned = nullptr;
    int startup = 0;
    int shutdown = 0;
    unsigned char ack = 0;
    const int result = validate_control_msg(copy, text, length, &cleaned, &startup, &shutdown, &ack);
    // Stored before the load below, so the startup message itself is already handed over with the
    // flag set.
    if (startup)
    {
        __atomic_store_n(&entry->control_flag, 1, __ATOMIC_SEQ_CST);
    }
    const unsigned char flag = __atomic_load_n(&entry->control_flag, __ATOMIC_SEQ_CST);
    keys_unlock();
    if (ack)
    {
        // Sent by agent ID, so it comes after the binding above, which ties that ID to this
        // connection.
        send_control_ack(copy->id);
    }
    closeSocket(oldSocket);
    rem_inc_recv_ctrl();
    // The copy and the cleaned text are handed over and not used here again. The raw text lies in
    // the worker's clear buffer, which its next message overwrites.
    rem_queue_control_msg(result, copy, cleaned, text, length, startup, shutdown, flag);
}

// Runs with the keys unlocked, which is why it gets the agent's ID as text and not the key entry.
// Two kinds of message are dropped by prefix; the others are copied into an event of their own.
void handleEvent(batch_queue* queue, const char* agentId, const char* text, size_t length)
{
    if (strncmp(text, "5:", 2) == 0)
    {
        mdebug2("Discarding DBSYNC message from 4.x agent '%s' (not supported in 5.0)", agentId);
        return;
    }
    if (strncmp(text, "s:", 2) == 0)
    {
        mdebug2("Discarding legacy stateful-sync message from agent '%s' (since 5.x the manager only accepts whole "
                "sessions over POST /stateful)",
                agentId);
        return;
    }
    static const char upgradeAck[] = "u:upgrade_module:";
    // The handler gets what follows the 17 characters of the prefix. Whatever it returns, the
    // message goes on as an event too; only an accepted one is counted as an acknowledgment.
    if (strncmp(text, upgradeAck, sizeof upgradeAck - 1) == 0)
    {
        const rem_upgrade_ack_handler_t handler = g_upgrade_ack.load();
        if (handler != nullptr && handler(agentId, text + sizeof upgradeAck - 1))
        {
            rem_inc_recv_upgrade_ack();
        }
        mdebug2("Upgrade acknowledgment from agent '%s' routed to the normal event path", agentId);
    }
    size_t stripped = 0;
    // Only zero bytes at the end go: "ab" followed by two zeros shrinks from 4 to 2, while a zero
    // in the middle stays. A payload of nothing but zeros becomes an empty event and is still
    // queued.
    while (length > 0 && text[length - 1] == '\0')
    {
        --length;
        ++stripped;
    }
    if (stripped > 0)
    {
        mdebug1("Stripped %zu trailing null byte(s) from event payload of agent '%s'", stripped, agentId);
    }
    auto* event = static_cast<rem_event_t*>(malloc(sizeof(rem_event_t)));
    // The extra byte is for the terminator, which size does not count.
    char* data = static_cast<char*>(malloc(length + 1));
    if (event == nullptr || data == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    memcpy(data, text, length);
    data[length] = '\0';
    event->data = data;
    event->size = length;
    // Once accepted, the event belongs to the queue; on a negative result it is still ours and is
    // freed here.
    if (batch_queue_enqueue_ex(queue, agentId, event) < 0)
    {
        event_item_free(event);
        rem_inc_recv_events_failed();
        rem_log_events_dropped(&g_queue_drops, kQueueDropPrefix, "");
        return;
    }
    rem_inc_recv_events();
}

// The agent a "!<id>!" frame names, found for its source address, with payload and
// length moved past the prefix; -1, the frame rejected, otherwise. Found, the keys
// stay read-locked.
int agentById(const rem_msg_t* message, char* buffer, const char* srcip, char** payload, size_t* length)
{
    // Traced for "!007!abc", 8 bytes: the scan stops at 4, the ID is "007", the payload starts at
    // 5 and the length becomes 3.
    size_t digits = 1;
    while (digits < *length && buffer[digits] >= '0' && buffer[digits] <= '9')
    {
        ++digits;
    }
    if (digits >= *length || buffer[digits] != '!')
    {
        rem_log_rejected_frame(REM_REJECT_FORMAT, "Incorrectly formatted message from '%s'.", srcip);
        reject(message);
        return -1;
    }
    const std::string id(buffer + 1, digits - 1);
    keys_lock_read();
    const int index = TV_FindKeyByIdAndIP(&portald_keys, id.c_str(), srcip);
    if (index < 0)
    {
        keys_unlock();
        // The agent may have been registered after the table was loaded, so a reload is requested
        // before the frame is dropped.
        rem_request_key_reload();
        rem_log_rejected_frame(REM_REJECT_NOT_REGISTERED,
                               "Message from '%s' claims agent ID '%.16s', which is not registered for that "
                               "source address.",
                               srcip, id.c_str());
        reject(message);
        return -1;
    }
    *payload = buffer + digits + 1;
    *length -= id.size() + 2;
    return index;
}

// The agent registered for the frame's source address; -1, the frame rejected,
// otherwise. Found, the keys stay read-locked.
int agentByAddress(const rem_msg_t* message, const char* srcip)
{
    keys_lock_read();
    const int index = TV_FindKeyByIP(&portald_keys, srcip);
    if (index < 0)
    {
        keys_unlock();
        rem_request_key_reload();
        rem_log_rejected_frame(REM_REJECT_UNKNOWN_SOURCE,
                               "(1213): Message from '%s' not allowed. Cannot find the ID of the agent. Source "
                               "agent ID is unknown.",
                               srcip);
        reject(message);
    }
    return index;
}

// Deciphers the payload with the agent's key into the worker's clear buffer: the
// reader's result (0, or 4 for a new session), or -1 with the keys unlocked and the
// frame rejected.
int decipher(const rem_msg_t* message, char* payload, size_t length, int index, const char* srcip, char* clear,
             char** text, size_t* textLength)
{
    // A frame that is only a prefix, such as "!007!", arrives here with length 0, and the length -
    // 1 below would wrap round.
    if (length < 1)
    {
        keys_unlock();
        rem_log_rejected_frame(REM_REJECT_EMPTY, "Received message is empty from '%s'", srcip);
        reject(message);
        return -1;
    }
    const int decoded = ReadSecMSG(&portald_keys, payload, clear, index, static_cast<unsigned int>(length - 1),
                                   textLength, srcip, text);
    if (decoded == 0 || decoded == 4)
    {
        return decoded;
    }
    keys_unlock();
    if (message->sock >= 0)
    {
        rem_log_rejected_frame(REM_REJECT_DECRYPT, "Decrypt the message fail from '%s', socket %d", srcip,
                               message->sock);
    }
    else
    {
        rem_log_rejected_frame(REM_REJECT_DECRYPT, "Decrypt the message fail from '%s'", srcip);
    }
    reject(message);
    return -1;
}

// Whether the deciphered message may go on: its session is the agent's and its text
// fits a frame. Refused, the keys are unlocked and the connection dealt with.
bool admitted(agent_keyentry_t* entry, const rem_msg_t* message, int decoded, const char* srcip, size_t textLength,
              int* oldSocket)
{
    if (resolveSessionConflict(entry, message, decoded, srcip, oldSocket) == Session::Refused)
    {
        keys_unlock();
        reject(message);
        return false;
    }
    if (textLength > PORTALD_MAX_FRAME)
    {
        // Logged before the unlock, because the ID belongs to the key entry.
        mwarn("Message length (%zu) exceeds maximum allowed size (%d) from agent '%s'", textLength, PORTALD_MAX_FRAME,
              entry->id);
        keys_unlock();
        closeSocket(message->sock);
        // The takeover was granted just above, so the displaced connection has to go as well as
        // this one.
        closeSocket(*oldSocket);
        rem_inc_recv_unknown();
        return false;
    }
    return true;
}
} // namespace

// Takes a frame from address to hand-over: ping, agent lookup, deciphering, session check, then
// control or event. The lookup takes the keys' read lock, and each later path releases it exactly
// once. The message stays the caller's.
void HandleSecureMessage(const rem_msg_t* message, batch_queue* event_queue)
{
    char srcip[64] = "";
    if (!addressText(message->addr, srcip, sizeof srcip))
    {
        rem_inc_recv_unknown();
        return;
    }
    // Per worker and made on its first message, so the message path allocates nothing
    // and a thread that never handles one holds neither.
    static thread_local const std::unique_ptr<char[]> t_frame(new char[PORTALD_MAX_FRAME + 1]);
    static thread_local const std::unique_ptr<char[]> t_clear(new char[kClearSize]);
    char* buffer = t_frame.get();
    memcpy(buffer, message->data, message->size);
    buffer[message->size] = '\0';
    char* payload = buffer;
    size_t length = message->size;
    // Answered before any key lookup, so unregistered senders get a reply too. Only five bytes are
    // compared; whatever follows them is ignored.
    if (strncmp(buffer, "#ping", 5) == 0)
    {
        answerPing(message, srcip);
        return;
    }
    const int index = buffer[0] == '!' ? agentById(message, buffer, srcip, &payload, &length)
                                       : agentByAddress(message, srcip);
    if (index < 0)
    {
        return;
    }
    char* text = nullptr;
    size_t textLength = 0;
    const int decoded = decipher(message, payload, length, index, srcip, t_clear.get(), &text, &textLength);
    if (decoded < 0)
    {
        return;
    }
    agent_keyentry_t* entry = portald_keys.entries[index];
    int oldSocket = -1;
    if (!admitted(entry, message, decoded, srcip, textLength, &oldSocket))
    {
        return;
    }
    // Only here has the frame been deciphered and the session check passed, so earlier exits leave
    // the connection unmarked.
    if (message->sock >= 0)
    {
        nb_set_authenticated(&netbuffer_recv, message->sock, message->counter);
    }
    // Atomic because workers holding only the shared read lock write it, while
    // resolveSessionConflict may be reading it.
    __atomic_store_n(&entry->last_received, rem_now(), __ATOMIC_SEQ_CST);
    if (strncmp(text, "#!-", 3) == 0)
    {
        handleControl(index, message, text + 3, textLength - 3, decoded, oldSocket);
        return;
    }
    // Copied while the lock is held; after keys_unlock the entry may no longer be read.
    const std::string agentId = entry->id;
    keys_unlock();
    closeSocket(oldSocket);
    handleEvent(event_queue, agentId.c_str(), text, textLength);
}

// The handler is called on the message workers, possibly on several at once. Null turns it off.
void rem_set_upgrade_ack_handler(rem_upgrade_ack_handler_t handler)
{
    g_upgrade_ack.store(handler);
}

// The lane is claimed once per thread. With as many workers as lanes each has its own, so an
// agent's frames are handled in order; with 4 lanes a fifth worker would share lane 0.
void* rem_handler_main(void* event_queue)
{
    mdebug1("Message handler thread started.");
    const size_t lane = rem_claim_lane();
    for (;;)
    {
        rem_msg_t* message = rem_msgpop_lane(lane);
        rem_set_current_message(message);
        HandleSecureMessage(message, static_cast<batch_queue*>(event_queue));
        // Cleared before rem_msg_done frees the message, so the thread's current message never
        // points at freed memory.
        rem_set_current_message(nullptr);
        // Not a plain free: this also lowers the in-hand count, without which rem_queue_drain
        // would wait out its whole time.
        rem_msg_done(message);
    }
    return nullptr;
}

// Nonzero forces out what the throttles hold back, for a stop after which no periodic call
// follows.
void rem_report_dropped_events(int stopping)
{
    rem_report_input_discards(stopping);
    rem_flush_events_dropped(&g_queue_drops, kQueueDropPrefix, "", stopping);
    rem_dispatch_report_drops(stopping);
}

// Reads 0 as long as the control queue does not exist.
uint64_t rem_control_queue_usage(void)
{
    return control_queue != nullptr ? indexed_queue_size(control_queue) : 0;
}

void TEST_rem_reset_rejections(void)
{
    // Forgetting the throttles does not touch the start of the drop window, which the record keeps
    // itself, so that is reset separately.
    portald::common::ProcessLogThrottle::TEST_forgetAll();
    g_queue_drops.window_start.store(0);
}
