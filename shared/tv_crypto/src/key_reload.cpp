// Copies of the key table and its reload from a changed key file, carrying each kept
// agent's socket and counters over; portald's sender and the enrollment key writer call it.
#include <tv_crypto/keystore.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sys/stat.h>

#include <log_throttle/logThrottle.hpp>
#include <shared/debug_op.h>
#include <shared/rbtree_op.h>
#include <tv_crypto/secure_msg.h>

namespace
{
// Rebuilds the key table from a changed key file while its agents stay connected. TV_UpdateKeys
// copies the table with TV_DupKeys, frees and reloads it, loads the counters from their files and
// lets carryOver bring connection state and newer counters back from the copy, which is freed
// last. The file is opened before anything is freed, so one that exists but cannot be opened
// leaves the table as it was. TV_UpdateKeys takes no table lock itself, so its caller must keep
// other users of the table away meanwhile. Running out of memory ends the process.
template<typename T>
T* checked(T* pointer)
{
    if (pointer == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    return pointer;
}

char* copyOrNull(const char* text)
{
    return text != nullptr ? checked(strdup(text)) : nullptr;
}

bool sameText(const char* a, const char* b)
{
    // Two nulls are equal, a null and a text are not, and strcmp never gets a null.
    return (a == nullptr && b == nullptr) || (a != nullptr && b != nullptr && strcmp(a, b) == 0);
}

void freeCopy(agent_keystore_t* copy)
{
    // Inclusive, as TV_DupKeys also copies the extra entry at count.
    for (unsigned int i = 0; i <= copy->count; ++i)
    {
        TV_FreeKey(copy->entries[i]);
    }
    free(copy->entries);
    for (unsigned int i = 0; i < copy->kept_line_count; ++i)
    {
        free(copy->kept_lines[i]);
    }
    free(copy->kept_lines);
    free(copy);
}

// Connection state always follows the agent; counters only while its keys are the same.
void carryOver(agent_keystore_t* keys, const agent_keyentry_t* old)
{
    // Found by id, not by position, since added or removed lines shift the indexes.
    const int index = TV_FindKeyById(keys, old->id);
    if (index < 0)
    {
        return;
    }
    agent_keyentry_t* entry = keys->entries[index];
    // An agent whose registered address changed starts anew, without its old socket, and keeps the
    // counters loaded from its file.
    if (strcmp(entry->address->ip, old->address->ip) != 0 || entry->address->negated != old->address->negated)
    {
        return;
    }
    // Memory may be ahead of the file just read, and the newer pair wins: 3:40 here against 3:12
    // from the file gives 3:40. With a changed key the old counters mean nothing and the loaded
    // ones stay.
    if (sameText(entry->cipher_key, old->cipher_key) && sameText(entry->raw_key, old->raw_key)
        && (old->global_counter > entry->global_counter
            || (old->global_counter == entry->global_counter && old->local_counter > entry->local_counter)))
    {
        entry->global_counter = old->global_counter;
        entry->local_counter = old->local_counter;
    }
    entry->last_received = old->last_received;
    entry->socket = old->socket;
    entry->session_unproven = old->session_unproven;
    entry->cipher = old->cipher;
    entry->peer_address = old->peer_address;
    // A negative socket means no connection. The rebuilt table has to be told of the others, under
    // the agent's new index.
    if (entry->socket >= 0)
    {
        TV_AddSocket(keys, index, entry->socket);
    }
}
} // namespace

agent_keyentry_t* TV_DupKeyEntry(const agent_keyentry_t* entry)
{
    // Fields not set below stay zero. The copy therefore has no counter_file and no queue node,
    // and freeing it cannot close the original's file.
    auto* copy = checked(static_cast<agent_keyentry_t*>(calloc(1, sizeof(agent_keyentry_t))));
    // Read atomically, as another thread may be changing the field during the copy.
    copy->last_received = __atomic_load_n(&entry->last_received, __ATOMIC_SEQ_CST);
    copy->control_flag = __atomic_load_n(&entry->control_flag, __ATOMIC_SEQ_CST);
    copy->local_counter = entry->local_counter;
    copy->global_counter = entry->global_counter;
    copy->index = entry->index;
    copy->id = copyOrNull(entry->id);
    copy->name = copyOrNull(entry->name);
    copy->raw_key = copyOrNull(entry->raw_key);
    copy->cipher_key = copyOrNull(entry->cipher_key);
    if (entry->address != nullptr)
    {
        copy->address = checked(static_cast<tv_ip_t*>(calloc(1, sizeof(tv_ip_t))));
        *copy->address = *entry->address;
        // The struct assignment above also copied the original's pointers. ip and network get
        // memory of their own, or both entries would free the same block.
        copy->address->ip = copyOrNull(entry->address->ip);
        if (entry->address->network != nullptr)
        {
            // Every numeric part has the size of the IPv6 one.
            copy->address->network = checked(malloc(sizeof(tv_ipv6_net_t)));
            memcpy(copy->address->network, entry->address->network, sizeof(tv_ipv6_net_t));
        }
    }
    copy->socket = entry->socket;
    copy->registered_at = entry->registered_at;
    copy->peer_address = entry->peer_address;
    copy->cipher = __atomic_load_n(&entry->cipher, __ATOMIC_SEQ_CST);
    // A mutex in use must not be copied, so the copy gets a new, unlocked one.
    if (const int rc = pthread_mutex_init(&copy->lock, nullptr); rc != 0)
    {
        merror_exit("At pthread_mutex_init(): %s", strerror(rc));
    }
    return copy;
}

agent_keystore_t* TV_DupKeys(const agent_keystore_t* keys)
{
    auto* copy = checked(static_cast<agent_keystore_t*>(calloc(1, sizeof(agent_keystore_t))));
    copy->count = keys->count;
    copy->file_mtime = keys->file_mtime;
    copy->file_inode = keys->file_inode;
    copy->highest_id = keys->highest_id;
    copy->entries = checked(static_cast<agent_keyentry_t**>(calloc(keys->count + 1, sizeof(agent_keyentry_t*))));
    for (unsigned int i = 0; i <= keys->count; ++i)
    {
        copy->entries[i] = TV_DupKeyEntry(keys->entries[i]);
    }
    copy->kept_line_count = keys->kept_line_count;
    // calloc for zero items may return null, which checked would take for a lack of memory.
    if (keys->kept_line_count > 0)
    {
        copy->kept_lines = checked(static_cast<char**>(calloc(keys->kept_line_count, sizeof(char*))));
        for (unsigned int i = 0; i < keys->kept_line_count; ++i)
        {
            copy->kept_lines[i] = copyOrNull(keys->kept_lines[i]);
        }
    }
    return copy;
}

int TV_UpdateKeys(agent_keystore_t* keys)
{
    // At most once a minute, and at once when the clock went back.
    static portald::common::ProcessLogThrottle report {60'000'000'000, nullptr,
                                                       portald::common::ThrottleClock::Wall};
    const char* path = TV_GetKeysFile();
    FILE* stream = fopen(path, "re");
    // A missing file does not stop the reload: stream stays null and TV_ReadKeys below decides
    // between an empty table and ending the process.
    if (stream == nullptr && errno != ENOENT)
    {
        const int error = errno;
        if (report.record(portald::common::nsOfSeconds(time(nullptr))).report)
        {
            merror("Could not open '%s' to reload the agent keys: %s (%d). Keeping the current keys; the reload will "
                   "be retried.",
                   path, strerror(error), error);
        }
        return -1;
    }
    mdebug1("Reloading keys");
    // Read before TV_FreeKeys, so that the new table gets the same settings whatever freeing does
    // to them.
    const int mode = static_cast<int>(keys->mode);
    const int keepRemoved = static_cast<int>(keys->keep_removed);
    mdebug2("TV_DupKeys");
    agent_keystore_t* old = TV_DupKeys(keys);
    mdebug2("Freekeys");
    TV_FreeKeys(keys);
    minfo("(1410): Reading authentication keys file.");
    struct stat st {};
    // Taken from the open stream, not the path, so the marks belong to the very file being read
    // even if the path has been replaced since.
    if (stream != nullptr && fstat(fileno(stream), &st) == 0)
    {
        keys->file_mtime = st.st_mtime;
        keys->file_inode = st.st_ino;
    }
    mdebug2("TV_ReadKeys");
    if (stream == nullptr)
    {
        TV_ReadKeys(keys, mode, keepRemoved);
    }
    else
    {
        // Closes the stream, so no fclose is needed here.
        read_keys_from(keys, stream, mode, keepRemoved);
    }
    if (mode == KEYS_ENCRYPTION || mode == KEYS_DUAL)
    {
        mdebug2("TV_StartCounter");
        // Must come before carryOver, which compares the old counters with those loaded here. The
        // 1 marks a reload, in which a counter file that fails to open is reported and not fatal.
        start_counters(keys, 1);
    }
    mdebug2("move_netdata");
    // The bound leaves out the sender's entry; its pair lives outside the table and start_counters
    // does not touch it on a reload.
    for (unsigned int i = 0; i < old->count; ++i)
    {
        carryOver(keys, old->entries[i]);
    }
    freeCopy(old);
    mdebug1("Key reloading completed");
    return 0;
}
