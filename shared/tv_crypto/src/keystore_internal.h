#pragma once
#include <cstring>
#include <string>

#include <shared/debug_op.h>
#include <tv_crypto/keystore.h>

namespace tv_keys_detail
{
// The address as the key file writes it: "/" and the prefix for a network,
// "/" and the dotted mask when the mask has no prefix length, "!" kept.
std::string addressText(const tv_ip_t* address);
// Creates the indexes, the sender slot and the lock of an empty table.
void initTable(agent_keystore_t* keys, int mode, int keep_removed);
// Takes the entry's node out of the table's open counter files.
void dropCounterNode(agent_keystore_t* keys, agent_keyentry_t* entry);

// A failed lock or unlock ends the process.
class Locked
{
public:
    explicit Locked(pthread_mutex_t* lock)
        : m_lock(lock)
    {
        if (const int rc = pthread_mutex_lock(m_lock); rc != 0)
        {
            merror_exit("At pthread_mutex_lock(): %s", strerror(rc));
        }
    }
    ~Locked()
    {
        if (const int rc = pthread_mutex_unlock(m_lock); rc != 0)
        {
            merror_exit("At pthread_mutex_unlock(): %s", strerror(rc));
        }
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    pthread_mutex_t* m_lock;
};
} // namespace tv_keys_detail
