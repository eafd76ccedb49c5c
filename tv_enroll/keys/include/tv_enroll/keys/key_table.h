// The key table of key_table.cpp, shared by the add, rotation, admission and key writer.
#pragma once
// The master's agent key table and the lock that guards it together with the
// writer's queues (see key_writer.h).
#include <pthread.h>

#include <ctime>
#include <string>

#include <tv_crypto/keystore.h>

extern agent_keystore_t enrolld_keys;
extern pthread_mutex_t enrolld_keys_lock;

void enrolld_keys_lock_take(void);
void enrolld_keys_lock_release(void);

// An agent's entry as it was before a change, so that a change client.keys
// could not hold can be taken back. An agent the table keeps only as a line of
// the file (not loaded) is saved as that line.
struct enrolld_saved_entry_t
{
    std::string id;
    std::string name;
    std::string address;
    std::string key;
    time_t registered_at = 0;
    std::string raw_line;

    ~enrolld_saved_entry_t();
};

// Key table lock held: false when the table holds no agent of that id.
bool enrolld_keys_save(const char* id, enrolld_saved_entry_t* out);
// Key table lock held: the saved entry in place of whatever the table holds
// under its id, without the removed-agent line a removal left; false when its
// name or address went to another agent meanwhile.
bool enrolld_keys_restore(const enrolld_saved_entry_t* saved);
