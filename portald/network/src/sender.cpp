// The agent key table's lock and the one way out to a legacy agent, for the control
// queue, the control plane, the relay, the shared-file senders and the task delivery.
#include <portald/network/sender.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

#include <portald/traffic_metrics/counters.h>
#include <portald/network/netbuffer.h>
#include <portald/daemon_config/settings.h>
#include <shared/debug_op.h>
#include <shared/mutex_op.h>
#include <shared/rwlock_op.h>
#include <tv_crypto/secure_msg.h>

// Guarded by g_keys_lock: senders read it under the read lock and check_keyupdate changes it under
// the write lock.
agent_keystore_t portald_keys {};

namespace
{
rwlock_t g_keys_lock;

// sendto needs the size that fits the address family, not that of the whole storage. Whatever is
// not IPv6 is sized as IPv4.
socklen_t addressLength(const struct sockaddr_storage& address)
{
    return address.ss_family == AF_INET6 ? sizeof(struct sockaddr_in6) : sizeof(struct sockaddr_in);
}

void logUdpFailure(const char* agent_id, int sock, ssize_t sent)
{
    // Must be called straight after sendto, before errno can change. A non-negative sent means a
    // short send, where errno says nothing, so it maps to 0 and the first case.
    const int error = sent < 0 ? errno : 0;
    switch (error)
    {
        case 0: mwarn("(1218): Unable to send message to '%s': %s [%d]", agent_id, "A message could not be delivered completely.", sock); break;
        case EBADF:
        case EPIPE:
        case ECONNRESET: mdebug1("(1218): Unable to send message to '%s': %s [%d]", agent_id, "Agent may have disconnected.", sock); break;
        case EAGAIN: mwarn("(1218): Unable to send message to '%s': %s [%d]", agent_id, "Agent is not responding.", sock); break;
        default: merror("(1218): Unable to send message to '%s': %s [%d]", agent_id, strerror(error), sock); break;
    }
}
} // namespace

// Has to run before the other keys_ functions use the lock.
void keys_rwlock_init(void)
{
    rwlock_init(&g_keys_lock);
}

void keys_lock_read(void)
{
    rwlock_lock_read(&g_keys_lock);
}

void keys_lock_write(void)
{
    rwlock_lock_write(&g_keys_lock);
}

void keys_unlock(void)
{
    rwlock_unlock(&g_keys_lock);
}

// Returns 0 when the message was sent or queued, -1 on failure, and -2 only with nowait when the
// agent's queue is full. The locks are taken in the order keys, entry, then netbuffer_mutex inside
// the queue calls; code that takes them the other way round can deadlock.
int send_msg_ex(const char* agent_id, const char* msg, ssize_t length, bool nowait, int* out_peer)
{
    keys_lock_read();
    // The index and the entry pointer hold only while the read lock does, because a key update may
    // change the table.
    const int index = TV_FindKeyById(&portald_keys, agent_id);
    if (index < 0)
    {
        keys_unlock();
        merror("(1320): Agent '%s' not found.", agent_id);
        return -1;
    }
    agent_keyentry_t* entry = portald_keys.entries[index];
    // Read atomically, as the shared read lock does not keep other threads from updating the
    // entry.
    const time_t lastSeen = __atomic_load_n(&entry->last_received, __ATOMIC_SEQ_CST);
    // With a limit of 900 and a clock of 10000, an agent last seen at 9100 is still served and one
    // last seen at 9099 is refused.
    if (lastSeen < rem_now() - static_cast<time_t>(portald_remote.agents_disconnection_time))
    {
        keys_unlock();
        mdebug1("(1245): Sending message to disconnected agent '%s'.", agent_id);
        return -1;
    }
    std::vector<char> buffer(TV_SECMSG_OUTPUT_SIZE, '\0');
    // A negative length means msg is a terminated string; binary messages must pass their length.
    const size_t size = length < 0 ? strlen(msg) : static_cast<size_t>(length);
    const ssize_t encrypted = CreateSecMSG(&portald_keys, msg, size, buffer.data(), static_cast<unsigned int>(index));
    if (encrypted <= 0)
    {
        keys_unlock();
        merror("(1217): Error creating encrypted message.");
        return -1;
    }
    int result = 0;
    {
        // Keeps the socket and peer address from changing between the checks and the send, for
        // code that takes the same lock.
        TV_MutexLock locked(&entry->lock);
        const int transport = __atomic_load_n(&entry->transport, __ATOMIC_SEQ_CST);
        if (transport == REMOTE_UDP)
        {
            const ssize_t sent = sendto(portald_udp_socket, buffer.data(), static_cast<size_t>(encrypted),
                                        nowait ? MSG_DONTWAIT : 0,
                                        reinterpret_cast<const struct sockaddr*>(&entry->peer_address),
                                        addressLength(entry->peer_address));
            // Anything but the full size counts as failure, and only full UDP sends are added to
            // the counter here.
            if (sent == encrypted)
            {
                rem_add_send(static_cast<uint64_t>(sent));
            }
            else
            {
                logUdpFailure(agent_id, entry->socket, sent);
                result = -1;
            }
        }
        else if (entry->socket < 0)
        {
            mdebug1("Send operation cancelled due to closed socket.");
            result = -1;
        }
        else if (nowait)
        {
            result = nb_queue_nowait(&netbuffer_send, entry->socket, buffer.data(), static_cast<size_t>(encrypted));
            // The codes swap meaning at this point: the queue's -1 (full) becomes -2 for the
            // caller, with the socket in out_peer, and its -2 (closed) becomes -1.
            if (result == -1)
            {
                if (out_peer != nullptr)
                {
                    *out_peer = entry->socket;
                }
                result = -2;
            }
            else if (result == -2)
            {
                mdebug1("Send operation cancelled due to closed socket.");
                result = -1;
            }
        }
        else
        {
            result = nb_queue(&netbuffer_send, entry->socket, buffer.data(), static_cast<size_t>(encrypted), agent_id);
        }
    }
    keys_unlock();
    return result;
}

// Waits through one retry when a TCP queue is full, and so never returns -2.
int send_msg(const char* agent_id, const char* msg, ssize_t length)
{
    return send_msg_ex(agent_id, msg, length, false, nullptr);
}

// On -2, out_peer holds the socket whose queue was full; on other results it is left untouched.
int send_msg_nowait(const char* agent_id, const char* msg, ssize_t length, int* out_peer)
{
    return send_msg_ex(agent_id, msg, length, true, out_peer);
}

int check_keyupdate(void)
{
    // Checked before the write lock is taken, so that an unchanged file does not hold up the
    // senders.
    if (!TV_KeysFileChanged(&portald_keys))
    {
        return 0;
    }
    mdebug1("(1409): Authentication file changed. Updating.");
    keys_lock_write();
    const int rc = TV_UpdateKeys(&portald_keys);
    keys_unlock();
    // 1 means the keys were updated. A failed update gives 0, the same as no change.
    return rc == 0 ? 1 : 0;
}
