// The agent key table: entries from the key file, lookups by id, address, name and
// socket, deletes, removed keys kept, cipher keys and key hashes.
#include <tv_crypto/keystore.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <arpa/inet.h>

#include <shared/debug_op.h>
#include <shared/mem_op.h>
#include <shared/queue_linked_op.h>
#include <shared/rbtree_op.h>
#include <tv_crypto/md5_op.h>
#include <tv_crypto/sha1_op.h>

#include "keystore_internal.h"

namespace
{
// A null pointer is reported with errno and must end here, because callers such as newEntry() and
// TV_AddKey() use the result without testing it.
template<typename T>
T* checked(T* pointer)
{
    if (pointer == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    return pointer;
}

char* copy(const char* text)
{
    return checked(strdup(text));
}

void initLock(pthread_mutex_t* lock)
{
    // pthread calls return their error number instead of setting errno, so the message text comes
    // from rc.
    if (const int rc = pthread_mutex_init(lock, nullptr); rc != 0)
    {
        merror_exit("At pthread_mutex_init(): %s", strerror(rc));
    }
}

// The zero fill matters: TV_FreeKey() skips keys and counter files that are null, so an entry can
// be freed with only some fields set, as the sender slot is.
agent_keyentry_t* newEntry()
{
    auto* entry = checked(static_cast<agent_keyentry_t*>(calloc(1, sizeof(agent_keyentry_t))));
    // 0 is a valid descriptor, so "no socket" has to be negative; TV_DeleteKey() tests for socket
    // >= 0.
    entry->socket = -1;
    initLock(&entry->lock);
    return entry;
}

void freeAddress(tv_ip_t* address)
{
    if (address != nullptr)
    {
        free(address->ip);
        free(address->network);
        free(address);
    }
}

// MD5(raw key) followed by the first 15 characters of MD5(MD5(name) MD5(id)).
char* cipherKey(const char* id, const char* name, const char* raw)
{
    // Two 32-character digests fill 64 of the 128 bytes, and the final text is 32 + 15 = 47
    // characters. The name digest goes before the id digest; swapping them would give a different
    // key.
    os_md5 nameHash;
    os_md5 idHash;
    os_md5 joined;
    os_md5 keyHash;
    char work[128];
    TV_MD5_Str(name, -1, nameHash);
    TV_MD5_Str(id, -1, idHash);
    snprintf(work, sizeof work, "%s%s", nameHash, idHash);
    TV_MD5_Str(work, -1, joined);
    TV_MD5_Str(raw, -1, keyHash);
    snprintf(work, sizeof work, "%s%.15s", keyHash, joined);
    char* out = copy(work);
    // work now holds the finished key and keyHash its first 32 characters, so both are wiped. The
    // caller owns the returned copy.
    tv_FillBytes(work, 0, sizeof work);
    tv_FillBytes(keyHash, 0, sizeof keyHash);
    return out;
}

// The socket index is keyed by text, so insert, lookup and delete must all form the key here.
std::string socketKey(int sock)
{
    return std::to_string(sock);
}

// A kept line that is an agent: its name does not mark it removed.
bool keptActive(const char* line, std::string& id, std::string& name, std::string& rest)
{
    const char* first = strchr(line, ' ');
    if (first == nullptr)
    {
        return false;
    }
    const char* second = strchr(first + 1, ' ');
    id.assign(line, static_cast<size_t>(first - line));
    name.assign(first + 1, second != nullptr ? static_cast<size_t>(second - first - 1) : strlen(first + 1));
    rest = second != nullptr ? second + 1 : "";
    return !name.empty() && name[0] != '!' && name[0] != '#';
}
} // namespace

namespace tv_keys_detail
{
std::string addressText(const tv_ip_t* address)
{
    char out[64];
    if (TV_FormatIPWithPrefix(address, out, sizeof out) == 0)
    {
        return out;
    }
    std::string text = address->negated ? "!" : "";
    text += std::string(address->ip, strcspn(address->ip, "/"));
    if (!address->is_ipv6 && address->network != nullptr)
    {
        // A mask without a prefix length stays a network: written dotted.
        const auto mask = ntohl(static_cast<const tv_ipv4_net_t*>(address->network)->netmask);
        text += "/" + std::to_string(mask >> 24) + "." + std::to_string((mask >> 16) & 0xff) + "."
                + std::to_string((mask >> 8) & 0xff) + "." + std::to_string(mask & 0xff);
    }
    return text;
}

// Overwrites the struct without freeing anything, so a table in use must go through TV_FreeKeys()
// first. From here on entries[count] is the sender slot; TV_AddKey() and TV_DeleteKey() move it
// along, and CreateSecMSG() relies on it.
void initTable(agent_keystore_t* keys, int mode, int keep_removed)
{
    memset(keys, 0, sizeof(*keys));
    keys->id_index = checked(rbtree_init());
    keys->address_index = checked(rbtree_init());
    keys->socket_index = checked(rbtree_init());
    keys->entries = checked(static_cast<agent_keyentry_t**>(calloc(1, sizeof(agent_keyentry_t*))));
    keys->entries[0] = newEntry(); // the sender slot
    keys->mode = static_cast<unsigned int>(mode) & 3U;
    keys->keep_removed = keep_removed ? 1U : 0U;
    keys->open_counter_files = linked_queue_init();
    initLock(&keys->lock);
}
} // namespace tv_keys_detail

// Writes the text that serves as key in the address index. The result is false when that text
// carries a "/" prefix, which keeps such networks out of the index. output must hold
// KEYS_CIPHER_SIZE bytes.
bool TV_KeyAddressText(const tv_ip_t* address, char* output)
{
    if (strchr(address->ip, ':') != nullptr || address->network != nullptr)
    {
        if (TV_FormatIPWithPrefix(address, output, KEYS_CIPHER_SIZE) == 0)
        {
            return strchr(output, '/') == nullptr;
        }
    }
    snprintf(output, KEYS_CIPHER_SIZE, "%.46s", address->ip);
    return true;
}

// Appends an agent and returns its position, or returns -1 with the table unchanged when the
// address is not valid.
int TV_AddKey(agent_keystore_t* keys, const char* id, const char* name, const char* address, const char* key,
              time_t registered_at)
{
    auto* ip = checked(static_cast<tv_ip_t*>(calloc(1, sizeof(tv_ip_t))));
    if (TV_IsValidIP(address, ip) == 0)
    {
        freeAddress(ip);
        return -1;
    }
    const unsigned int index = keys->count;
    // The sender slot needs one pointer beyond the agents. With two agents index is 2: four
    // pointers are allocated, the sender moves from 2 to 3 and the new entry takes 2.
    keys->entries =
        checked(static_cast<agent_keyentry_t**>(realloc(keys->entries, (index + 2) * sizeof(agent_keyentry_t*))));
    keys->entries[index + 1] = keys->entries[index];
    agent_keyentry_t* entry = newEntry();
    keys->entries[index] = entry;
    entry->id = copy(id);
    // A repeated id keeps its first line: lookups find the earlier agent.
    rbtree_insert(keys->id_index, entry->id, entry);
    ip->ip[strcspn(ip->ip, "/")] = '\0';
    entry->address = ip;
    char text[KEYS_CIPHER_SIZE];
    // A negated address says where the agent is not, so it cannot serve as a lookup key.
    if (TV_KeyAddressText(ip, text) && !ip->negated)
    {
        rbtree_insert(keys->address_index, text, entry);
    }
    entry->name = copy(name);
    entry->index = index;
    entry->registered_at = registered_at;
    // ENCRYPTION mode drops the raw key and DUAL keeps both. Deletes and key hashes need the raw
    // key, the message codec needs the cipher key.
    if (keys->mode != KEYS_ENCRYPTION)
    {
        entry->raw_key = copy(key);
    }
    if (keys->mode == KEYS_ENCRYPTION || keys->mode == KEYS_DUAL)
    {
        entry->cipher_key = cipherKey(id, name, key);
    }
    return static_cast<int>(keys->count++);
}

// Returns the position the agent had, which another entry may fill afterwards, so positions found
// before the delete can be stale. The entry must leave the indexes and the counter queue before
// TV_FreeKey(), since they refer to it.
int TV_DeleteKey(agent_keystore_t* keys, const char* id, int purge)
{
    if (keys->mode == KEYS_ENCRYPTION)
    {
        merror("Wrong key store usage, it should have been initialized in RAW or DUAL mode");
        return -1;
    }
    const int index = TV_FindKeyById(keys, id);
    if (index < 0)
    {
        return -1;
    }
    agent_keyentry_t* entry = keys->entries[index];
    if (keys->keep_removed && !purge)
    {
        const std::string line = std::string(entry->id) + " !" + entry->name + " " + (entry->address->negated ? "!" : "")
                                 + entry->address->ip + " " + entry->raw_key;
        save_removed_key(keys, line.substr(0, KEYS_LINE_SIZE - 1).c_str());
    }
    rbtree_delete(keys->id_index, entry->id);
    char text[KEYS_CIPHER_SIZE];
    TV_KeyAddressText(entry->address, text);
    // Agents can share an address while the index holds one entry for it, so the key is removed
    // only when it leads to this agent.
    if (rbtree_get(keys->address_index, text) == entry)
    {
        rbtree_delete(keys->address_index, text);
    }
    if (entry->socket >= 0)
    {
        TV_MutexLock locked(&keys->lock);
        rbtree_delete(keys->socket_index, socketKey(entry->socket).c_str());
    }
    tv_keys_detail::dropCounterNode(keys, entry);
    TV_FreeKey(entry);
    --keys->count;
    // The last agent fills the gap. With agents a, b, c and sender s, deleting a leaves c, b, s,
    // null. The indexes hold entry pointers, so only the index field of c needs the new position.
    if (static_cast<unsigned int>(index) != keys->count)
    {
        keys->entries[index] = keys->entries[keys->count];
        keys->entries[index]->index = static_cast<unsigned int>(index);
    }
    keys->entries[keys->count] = keys->entries[keys->count + 1];
    keys->entries[keys->count + 1] = nullptr;
    return index;
}

void save_removed_key(agent_keystore_t* keys, const char* line)
{
    keys->kept_lines =
        checked(static_cast<char**>(realloc(keys->kept_lines, (keys->kept_line_count + 1) * sizeof(char*))));
    keys->kept_lines[keys->kept_line_count++] = copy(line);
}

// Searches the kept lines alone, not entries, and takes the first active line with this id that
// has both an address and a key. Name and address are cut to fit the caller's buffers. Returns 0,
// or -1 when no line qualifies.
int TV_DeleteSkippedKey(agent_keystore_t* keys, const char* id, int purge, char* name, size_t name_size,
                        char* address, size_t address_size)
{
    for (unsigned int i = 0; i < keys->kept_line_count; ++i)
    {
        std::string lineId;
        std::string lineName;
        std::string rest;
        char* line = keys->kept_lines[i];
        if (!keptActive(line, lineId, lineName, rest) || lineId != id || rest.find(' ') == std::string::npos)
        {
            continue;
        }
        snprintf(name, name_size, "%s", lineName.c_str());
        snprintf(address, address_size, "%s", rest.substr(0, rest.find(' ')).c_str());
        if (keys->keep_removed && !purge)
        {
            keys->kept_lines[i] = copy((lineId + " !" + (line + lineId.size() + 1)).c_str());
        }
        else
        {
            memmove(keys->kept_lines + i, keys->kept_lines + i + 1, (keys->kept_line_count - i - 1) * sizeof(char*));
            --keys->kept_line_count;
        }
        // line still points to the old text, key included, although its slot was replaced or
        // closed above.
        tv_FillBytes(line, 0, strlen(line));
        free(line);
        return 0;
    }
    return -1;
}

// Either argument may be null to leave it out of the test. Agents in entries are not covered and
// need TV_FindKeyById() and TV_FindKeyByName().
int TV_KeysIdOrNameTaken(const agent_keystore_t* keys, const char* id, const char* name)
{
    for (unsigned int i = 0; i < keys->kept_line_count; ++i)
    {
        std::string lineId;
        std::string lineName;
        std::string rest;
        if (keptActive(keys->kept_lines[i], lineId, lineName, rest)
            && ((id != nullptr && lineId == id) || (name != nullptr && lineName == name)))
        {
            return 1;
        }
    }
    return 0;
}

// Accepts null. The entry must already be out of the indexes and the queue, and no thread may hold
// its lock, as destroying a locked mutex is undefined.
void TV_FreeKey(agent_keyentry_t* entry)
{
    if (entry == nullptr)
    {
        return;
    }
    freeAddress(entry->address);
    free(entry->id);
    free(entry->name);
    if (entry->raw_key != nullptr)
    {
        // free() does not clear memory, so the key is overwritten first.
        tv_FillBytes(entry->raw_key, 0, strlen(entry->raw_key));
        free(entry->raw_key);
    }
    if (entry->cipher_key != nullptr)
    {
        tv_FillBytes(entry->cipher_key, 0, strlen(entry->cipher_key));
        free(entry->cipher_key);
    }
    if (entry->counter_file != nullptr)
    {
        fclose(entry->counter_file);
    }
    if (const int rc = pthread_mutex_destroy(&entry->lock); rc != 0)
    {
        merror("At pthread_mutex_destroy(): %s", strerror(rc));
    }
    free(entry);
}

// A second call does nothing, because the final memset() leaves entries null. The table needs
// initTable() before it is used again.
void TV_FreeKeys(agent_keystore_t* keys)
{
    if (keys->entries == nullptr)
    {
        return;
    }
    // Whatever a clean stop or a reload leaves unsaved would be accepted again.
    TV_StoreAllCounters(keys);
    rbtree_destroy(keys->id_index);
    rbtree_destroy(keys->address_index);
    rbtree_destroy(keys->socket_index);
    // The <= takes in the sender slot at entries[count]. The queue is freed after this loop
    // because dropCounterNode() still works on it.
    for (unsigned int i = 0; i <= keys->count; ++i)
    {
        tv_keys_detail::dropCounterNode(keys, keys->entries[i]);
        TV_FreeKey(keys->entries[i]);
    }
    free(keys->entries);
    for (unsigned int i = 0; i < keys->kept_line_count; ++i)
    {
        free(keys->kept_lines[i]);
    }
    free(keys->kept_lines);
    if (keys->open_counter_files != nullptr)
    {
        linked_queue_free(keys->open_counter_files);
    }
    pthread_mutex_destroy(&keys->lock);
    memset(keys, 0, sizeof(*keys));
}

// The position holds until the next TV_DeleteKey(), which can move the last agent. A zeroed table
// has no index and gives -1.
int TV_FindKeyById(const agent_keystore_t* keys, const char* id)
{
    const auto* entry = keys->id_index != nullptr ? static_cast<const agent_keyentry_t*>(rbtree_get(keys->id_index, id))
                                                  : nullptr;
    return entry != nullptr ? static_cast<int>(entry->index) : -1;
}

// The text must equal what TV_KeyAddressText() wrote when the agent was added. Negated addresses
// and networks with a prefix are not found here.
int TV_FindKeyByIP(const agent_keystore_t* keys, const char* address)
{
    const auto* entry = keys->address_index != nullptr
                            ? static_cast<const agent_keyentry_t*>(rbtree_get(keys->address_index, address))
                            : nullptr;
    return entry != nullptr ? static_cast<int>(entry->index) : -1;
}

// Names have no index, so this walks the agents and returns the first match. The sender slot is
// left out: its name is null, which strcmp() cannot take.
int TV_FindKeyByName(const agent_keystore_t* keys, const char* name)
{
    for (unsigned int i = 0; i < keys->count; ++i)
    {
        if (strcmp(keys->entries[i]->name, name) == 0)
        {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// A known id coming from an address that does not fit gives -1, just as an unknown id does.
int TV_FindKeyByIdAndIP(const agent_keystore_t* keys, const char* id, const char* source)
{
    const int index = TV_FindKeyById(keys, id);
    if (index < 0 || !TV_IPMatches(source, keys->entries[index]->address))
    {
        return -1;
    }
    return index;
}

// The value is read without the entry lock, hence the atomic load.
int TV_GetKeyProtocol(const agent_keystore_t* keys, const char* id)
{
    const int index = TV_FindKeyById(keys, id);
    return index < 0 ? -1 : __atomic_load_n(&keys->entries[index]->transport, __ATOMIC_SEQ_CST);
}

// Returns 2 for a new socket, 1 when a listed one now leads to this agent, and 0 for a bad index
// or a failed tree operation. The system reuses descriptor numbers, so an old mapping may have to
// be replaced. entry->socket is not set here.
int TV_AddSocket(agent_keystore_t* keys, int index, int sock)
{
    if (index < 0 || static_cast<unsigned int>(index) >= keys->count)
    {
        return 0;
    }
    TV_MutexLock locked(&keys->lock);
    const std::string key = socketKey(sock);
    if (rbtree_get(keys->socket_index, key.c_str()) != nullptr)
    {
        return rbtree_replace(keys->socket_index, key.c_str(), keys->entries[index]) != nullptr ? 1 : 0;
    }
    return rbtree_insert(keys->socket_index, key.c_str(), keys->entries[index]) != nullptr ? 2 : 0;
}

int TV_DeleteSocket(agent_keystore_t* keys, int sock)
{
    TV_MutexLock locked(&keys->lock);
    const std::string key = socketKey(sock);
    auto* entry = static_cast<agent_keyentry_t*>(rbtree_get(keys->socket_index, key.c_str()));
    if (entry == nullptr)
    {
        return -1;
    }
    {
        // Table lock first, then entry lock: code that holds both must keep this order, or two
        // threads can deadlock.
        TV_MutexLock entryLock(&entry->lock);
        // The agent may already be on a newer connection: with entry->socket at 9, deleting 7
        // removes the mapping of 7 and leaves the 9 alone.
        if (entry->socket == sock)
        {
            entry->socket = -1;
            entry->session_conflict_since = 0;
        }
    }
    rbtree_delete(keys->socket_index, key.c_str());
    return 0;
}

// Hashes id, name and raw key in that order. Entries added in ENCRYPTION mode have no raw key and
// give -1.
int w_get_key_hash(const agent_keyentry_t* entry, char* output)
{
    if (entry == nullptr || output == nullptr)
    {
        mdebug2("Unable to hash agent's key due to empty parameters.");
        return -1;
    }
    if (entry->id == nullptr || entry->name == nullptr || entry->raw_key == nullptr)
    {
        mdebug2("Unable to hash agent's key due to empty value.");
        return -1;
    }
    TV_SHA1_Strings(output, entry->id, entry->name, entry->raw_key, nullptr);
    return 0;
}
