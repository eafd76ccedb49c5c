// Credentials handed to agents that the database daemon has not committed yet, for the key
// writer: after a crash or a lost connection it applies them again, so no agent keeps a key
// its record does not know.
#include <tv_enroll/writer/identity_journal.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cjson/cJSON.h>
#include <openssl/crypto.h>

#include <shared/debug_op.h>
#include <shared/file_copy.h>
#include <tv_crypto/agent_identity.h>
#include <tv_enroll/basics/paths.h>
#include <tv_enroll/keys/key_table.h>
#include <tv_enroll/writer/reenroll_slots.h>
#include <tv_enrollment/wipe_free.h>
#include <whole_write/appendLine.hpp>

#include <tv_enroll/basics/checked.h>

namespace
{
// An owned list element: the strings in entry belong to the node, and unlinkNode releases them
// together with it.
struct Node
{
    identity_entry_t entry;
    Node* next;
};

// One lock covers the list, the counters and the file, so the functions that touch g_journal or
// rewrite the file expect it to be held. lastSeq does not fall when entries are dropped, so a
// sequence number is not given out twice in one run.
struct Journal
{
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    Node* head = nullptr;
    // Address of the pointer that the next node goes into: &head while the list is empty, else the
    // last node's next. It points into the object itself, so a Journal must not be copied.
    Node** tail = &head;
    uint64_t count = 0;
    int64_t lastSeq = 0;
};

Journal g_journal;

// Frees what the entry points to but not the entry, which sits inside a node or a snapshot array.
// Key and secret are wiped first, and the zeroing leaves no stale pointers behind.
void releaseEntry(identity_entry_t* entry)
{
    free(entry->id);
    free(entry->name);
    free(entry->ip);
    wipeFree(entry->key);
    wipeFree(entry->secret);
    memset(entry, 0, sizeof(*entry));
}

// The struct copy brings over the plain values and, for a moment, the source's pointers; each is
// then replaced by a duplicate. A new string member needs a line here too, or both entries would
// free the same memory.
void copyEntry(identity_entry_t* to, const identity_entry_t* from)
{
    *to = *from;
    to->id = ENROLLD_CHECKED(strdup(from->id));
    to->name = ENROLLD_CHECKED(strdup(from->name));
    to->ip = ENROLLD_CHECKED(strdup(from->ip));
    to->key = ENROLLD_CHECKED(strdup(from->key));
    to->secret = ENROLLD_CHECKED(strdup(from->secret));
}

// The line of one entry, members in file order; a new text or null.
char* serialise(const identity_entry_t* entry)
{
    cJSON* object = cJSON_CreateObject();
    if (!object)
    {
        return nullptr;
    }
    // JSON numbers are doubles here, so a sequence number survives the round trip exactly up to
    // 2^53.
    cJSON_AddNumberToObject(object, "seq", static_cast<double>(entry->seq));
    cJSON_AddStringToObject(object, "id", entry->id);
    cJSON_AddBoolToObject(object, "rotate", entry->rotate);
    cJSON_AddNumberToObject(object, "ts", static_cast<double>(entry->ts));
    cJSON_AddStringToObject(object, "name", entry->name);
    cJSON_AddStringToObject(object, "ip", entry->ip);
    cJSON* key = cJSON_AddStringToObject(object, "key", entry->key);
    cJSON* secret = cJSON_AddStringToObject(object, "secret", entry->secret);
    // If key or secret could not be added, the result is null rather than a line without a
    // credential, which readLine would reject at the next start.
    char* line = (key && secret) ? cJSON_PrintUnformatted(object) : nullptr;
    if (key)
    {
        // cJSON_Delete frees its strings without wiping them, so the copies of the credentials are
        // cleared first. The returned line still holds both, which is why callers release it with
        // wipeFree.
        OPENSSL_cleanse(key->valuestring, strlen(key->valuestring));
    }
    if (secret)
    {
        OPENSSL_cleanse(secret->valuestring, strlen(secret->valuestring));
    }
    cJSON_Delete(object);
    return line;
}

// Takes the address of the pointer leading to the node, so removing the head needs no special
// case. Afterwards *link is already the following node, and a loop must not advance after this
// call.
void unlinkNode(Node** link)
{
    Node* node = *link;
    *link = node->next;
    // When the last node goes, tail would point into freed memory. With a single node, link is
    // &head, and tail returns to its empty-list value.
    if (g_journal.tail == &node->next)
    {
        g_journal.tail = link;
    }
    releaseEntry(&node->entry);
    free(node);
    --g_journal.count;
}

// Rewrites the file from the list with the journal lock held. The new content goes to a temporary
// file that replaces the old one only once complete, so a failure leaves the old file in place.
// That file still has the lines of entries already dropped from memory, and a later load would
// read them again.
void identity_file_compact_locked()
{
    const char* path = ENROLLD_IDENTITY_JOURNAL;
    temp_file_t temp {};
    if (TempFile(&temp, path, 0) != 0)
    {
        mwarn("Could not open a temporary file for '%s': %s. The recorded identity transitions are still held in "
              "memory.",
              path, strerror(errno));
        return;
    }
    if (fchmod(fileno(temp.fp), 0640) != 0)
    {
        mwarn("Could not set the permissions of '%s': %s.", temp.name, strerror(errno));
    }
    bool written = true;
    for (Node* node = g_journal.head; node && written; node = node->next)
    {
        char* line = serialise(&node->entry);
        written = line && fputs(line, temp.fp) >= 0 && fputc('\n', temp.fp) != EOF;
        wipeFree(line);
    }
    // The content must reach the disk before the move; otherwise a crash could leave the journal's
    // name on an empty or partial file.
    written = written && fflush(temp.fp) == 0 && fsync(fileno(temp.fp)) == 0;
    if (!written)
    {
        fclose(temp.fp);
        unlink(temp.name);
        mwarn("Could not write '%s'. The recorded identity transitions are still held in memory.", path);
    }
    else if (fclose(temp.fp) != 0 || TV_MoveFile(temp.name, path) != 0)
    {
        unlink(temp.name);
        mwarn("Could not replace '%s'. The recorded identity transitions are still held in memory.", path);
    }
    free(temp.name);
}

// Callers hold the journal lock and read errno after a false result.
bool appendToJournal(const char* line)
{
    // The mode is given at the open: the umask belongs to every thread, and a toggled
    // one would strip the search bit from a folder another thread makes meanwhile.
    const int fd = open(ENROLLD_IDENTITY_JOURNAL, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0)
    {
        return false;
    }
    const bool written = appendLine(fd, line);
    const int error = errno;
    const bool closed = close(fd) == 0;
    // close may overwrite errno. If the append failed, its error is put back; if only the close
    // failed, the close's own error stays.
    errno = written ? errno : error;
    return written && closed;
}

// All checks come before the first strdup, so a false result leaves out untouched and the caller
// has nothing to release. Text that is not JSON gives a null object, which the cJSON lookups and
// type checks accept and answer with null or false.
bool readLine(const char* text, identity_entry_t* out)
{
    cJSON* object = cJSON_Parse(text);
    const cJSON* seq = cJSON_GetObjectItemCaseSensitive(object, "seq");
    const cJSON* id = cJSON_GetObjectItemCaseSensitive(object, "id");
    const cJSON* key = cJSON_GetObjectItemCaseSensitive(object, "key");
    const cJSON* secret = cJSON_GetObjectItemCaseSensitive(object, "secret");
    // The bound keeps the cast to int64_t defined: the type ends near 9.22e18, and converting a
    // larger double, an infinity or a NaN is undefined behaviour. Name, ip, rotate and ts may be
    // missing and get defaults below.
    bool ok = cJSON_IsObject(object) && cJSON_IsNumber(seq) && std::isfinite(seq->valuedouble) &&
              std::fabs(seq->valuedouble) < 9.2e18 && cJSON_IsString(id) && TV_IsNumericId(id->valuestring) &&
              cJSON_IsString(key) && cJSON_IsString(secret);
    if (ok)
    {
        const cJSON* ts = cJSON_GetObjectItemCaseSensitive(object, "ts");
        const cJSON* name = cJSON_GetObjectItemCaseSensitive(object, "name");
        const cJSON* ip = cJSON_GetObjectItemCaseSensitive(object, "ip");
        out->seq = static_cast<int64_t>(seq->valuedouble);
        out->id = ENROLLD_CHECKED(strdup(id->valuestring));
        out->name = ENROLLD_CHECKED(strdup(cJSON_IsString(name) ? name->valuestring : ""));
        out->ip = ENROLLD_CHECKED(strdup(cJSON_IsString(ip) ? ip->valuestring : ""));
        out->key = ENROLLD_CHECKED(strdup(key->valuestring));
        out->secret = ENROLLD_CHECKED(strdup(secret->valuestring));
        out->rotate = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(object, "rotate"));
        out->ts = cJSON_IsNumber(ts) && std::fabs(ts->valuedouble) < 9.2e18 ? static_cast<int64_t>(ts->valuedouble)
                                                                              : time(nullptr);
    }
    // Runs for rejected lines too, since a line with a bad id can still carry a real key.
    if (cJSON_IsString(key))
    {
        OPENSSL_cleanse(key->valuestring, strlen(key->valuestring));
    }
    if (cJSON_IsString(secret))
    {
        OPENSSL_cleanse(secret->valuestring, strlen(secret->valuestring));
    }
    cJSON_Delete(object);
    return ok;
}

// Takes over the entry's strings by plain copy, so the caller must not release its entry
// afterwards. The lock must be held.
void linkEntry(const identity_entry_t& entry)
{
    Node* node = ENROLLD_CHECKED(static_cast<Node*>(calloc(1, sizeof(Node))));
    node->entry = entry;
    *g_journal.tail = node;
    g_journal.tail = &node->next;
    ++g_journal.count;
}
} // namespace

bool identity_journal_append(const char* id, const char* name, const char* ip, const char* key, const char* secret,
                             bool rotate, int64_t* seq)
{
    if (!id || !key || !secret)
    {
        return false;
    }
    // The lock is held from the limit check to the linking. If it were released after the file
    // append, a rewrite could run before the entry is in the list and erase its line. It also
    // keeps lines and nodes in sequence order.
    enrolld_lock(&g_journal.lock);
    if (g_journal.count >= IDENTITY_JOURNAL_MAX)
    {
        enrolld_unlock(&g_journal.lock);
        mwarn("Refusing the identity transition of agent '%s': %d transitions are still waiting to reach the "
              "database, which is the limit. Retry once the backlog drains.",
              id, IDENTITY_JOURNAL_MAX);
        return false;
    }
    identity_entry_t entry {};
    // The number is spent even if the append fails: with lastSeq at 7, a failed call uses 8 and
    // the next one gets 9.
    entry.seq = ++g_journal.lastSeq;
    entry.id = ENROLLD_CHECKED(strdup(id));
    entry.name = ENROLLD_CHECKED(strdup(name ? name : ""));
    entry.ip = ENROLLD_CHECKED(strdup(ip ? ip : ""));
    entry.key = ENROLLD_CHECKED(strdup(key));
    entry.secret = ENROLLD_CHECKED(strdup(secret));
    entry.rotate = rotate;
    entry.ts = time(nullptr);
    char* line = serialise(&entry);
    if (!line)
    {
        releaseEntry(&entry);
        enrolld_unlock(&g_journal.lock);
        return false;
    }
    bool written = appendToJournal(line);
    // Saved at once, because releasing the line may change errno before the message is built.
    const int error = errno;
    wipeFree(line);
    if (!written)
    {
        merror("Could not record the identity transition of agent '%s' in '%s': %s. The operation is refused rather "
               "than performed unrecorded.",
               id, ENROLLD_IDENTITY_JOURNAL, strerror(error));
        releaseEntry(&entry);
        enrolld_unlock(&g_journal.lock);
        return false;
    }
    const int64_t given = entry.seq;
    linkEntry(entry);
    enrolld_unlock(&g_journal.lock);
    if (seq)
    {
        *seq = given;
    }
    return true;
}

// At 4999 entries the answer is still false, and one more append fits. The lock is released before
// returning, so the answer can be outdated at once; identity_journal_append checks the limit again
// itself.
bool identity_journal_full(void)
{
    enrolld_lock(&g_journal.lock);
    bool full = g_journal.count >= IDENTITY_JOURNAL_MAX;
    enrolld_unlock(&g_journal.lock);
    if (full)
    {
        mwarn("Refusing the operation: %d identity transitions are still waiting to reach the database, which is the "
              "limit. Retry once the backlog drains.",
              IDENTITY_JOURNAL_MAX);
    }
    return full;
}

bool identity_journal_sync(void)
{
    // Opened under the lock so that no rewrite is half done; synced outside it,
    // so that appends do not wait for the disk.
    enrolld_lock(&g_journal.lock);
    const int fd = open(ENROLLD_IDENTITY_JOURNAL, O_RDONLY | O_CLOEXEC);
    const int error = errno;
    enrolld_unlock(&g_journal.lock);
    if (fd < 0)
    {
        // Without a file there are no lines to flush, so that counts as success; any other open
        // error does not.
        return error == ENOENT;
    }
    // If a rewrite replaces the path meanwhile, this descriptor still refers to the old file. That
    // loses nothing, as the rewrite syncs its own file before moving it into place.
    const bool synced = fdatasync(fd) == 0;
    if (!synced)
    {
        merror("Could not flush '%s' to the disk: %s.", ENROLLD_IDENTITY_JOURNAL, strerror(errno));
    }
    close(fd);
    return synced;
}

unsigned identity_journal_pending(void)
{
    enrolld_lock(&g_journal.lock);
    unsigned count = static_cast<unsigned>(g_journal.count);
    enrolld_unlock(&g_journal.lock);
    return count;
}

// Zero until a number has been given or loaded. Passed on as max_seq to identity_journal_snapshot,
// zero means no upper bound.
int64_t identity_journal_last_seq(void)
{
    enrolld_lock(&g_journal.lock);
    int64_t last = g_journal.lastSeq;
    enrolld_unlock(&g_journal.lock);
    return last;
}

// Returns deep copies, oldest first, so the caller can work on them without the lock, and must
// release them with identity_journal_free. Null goes with a count of 0.
identity_entry_t* identity_journal_snapshot(size_t max, int64_t max_seq, size_t* count)
{
    *count = 0;
    enrolld_lock(&g_journal.lock);
    identity_entry_t* out = nullptr;
    if (g_journal.count > 0)
    {
        out = ENROLLD_CHECKED(static_cast<identity_entry_t*>(calloc(g_journal.count, sizeof(identity_entry_t))));
        // max counts only matching entries: for sequence numbers 3, 4 and 9 with max_seq 5, a max
        // of 1 gives 3, and a max of 0 gives 3 and 4.
        for (Node* node = g_journal.head; node && (max == 0 || *count < max); node = node->next)
        {
            if (max_seq <= 0 || node->entry.seq <= max_seq)
            {
                copyEntry(&out[(*count)++], &node->entry);
            }
        }
    }
    enrolld_unlock(&g_journal.lock);
    if (out && *count == 0)
    {
        free(out);
        out = nullptr;
    }
    return out;
}

// Numbers not in the journal are ignored and repeated ones count once: dropping {2, 2, 9} from
// entries 1, 2 and 3 returns 1. The file is rewritten once after the loop, not per entry.
size_t identity_journal_drop(const int64_t* seqs, size_t count)
{
    if (!seqs || count == 0)
    {
        return 0;
    }
    size_t dropped = 0;
    enrolld_lock(&g_journal.lock);
    for (Node** link = &g_journal.head; *link;)
    {
        bool listed = false;
        for (size_t i = 0; i < count && !listed; ++i)
        {
            listed = seqs[i] == (*link)->entry.seq;
        }
        if (listed)
        {
            unlinkNode(link);
            ++dropped;
        }
        else
        {
            link = &(*link)->next;
        }
    }
    if (dropped > 0)
    {
        identity_file_compact_locked();
    }
    enrolld_unlock(&g_journal.lock);
    return dropped;
}

void identity_journal_free(identity_entry_t* entries, size_t count)
{
    for (size_t i = 0; entries && i < count; ++i)
    {
        releaseEntry(&entries[i]);
    }
    free(entries);
}

// Adds to whatever the list already holds, so a second call would duplicate the entries.
// IDENTITY_JOURNAL_MAX is not applied here; with that many loaded, appends are refused until some
// are dropped.
void identity_journal_load(void)
{
    const char* path = ENROLLD_IDENTITY_JOURNAL;
    struct stat st;
    if (stat(path, &st) == 0 && st.st_size > IDENTITY_JOURNAL_MAX_BYTES)
    {
        merror("'%s' is %ld bytes, past the %d the journal may ever hold: it is not loaded. Move it aside to start "
               "clean, and expect the agents it names to need a fresh enrollment.",
               path, static_cast<long>(st.st_size), static_cast<int>(IDENTITY_JOURNAL_MAX_BYTES));
        return;
    }
    FILE* stream = fopen(path, "r");
    if (!stream)
    {
        if (errno != ENOENT)
        {
            mwarn("Could not read '%s': %s. Identity transitions interrupted by the previous run, if any, will not be "
                  "recovered.",
                  path, strerror(errno));
        }
        return;
    }
    enrolld_lock(&g_journal.lock);
    unsigned loaded = 0;
    unsigned malformed = 0;
    char buffer[65536];
    while (fgets(buffer, sizeof(buffer), stream))
    {
        size_t length = strlen(buffer);
        if (length > 0 && buffer[length - 1] == '\n')
        {
            buffer[--length] = '\0';
        }
        if (length == 0)
        {
            continue;
        }
        identity_entry_t entry {};
        // A line cut short by a crash fails to parse and costs only itself; reading goes on with
        // the next.
        if (!readLine(buffer, &entry))
        {
            ++malformed;
            continue;
        }
        // New numbers must continue above the highest one loaded, or identity_journal_drop could
        // remove two entries for one number.
        if (entry.seq > g_journal.lastSeq)
        {
            g_journal.lastSeq = entry.seq;
        }
        linkEntry(entry);
        ++loaded;
    }
    // The buffer held raw lines with keys and secrets, and the stack memory is about to be reused.
    OPENSSL_cleanse(buffer, sizeof(buffer));
    enrolld_unlock(&g_journal.lock);
    fclose(stream);
    if (malformed > 0)
    {
        mwarn("Ignored %u malformed %s in '%s'; the rest were loaded.", malformed,
              malformed == 1 ? "entry" : "entries", path);
    }
    if (loaded > 0)
    {
        minfo("Recovered %u identity transition(s) that the previous run did not finish writing to the database.",
              loaded);
    }
}

// The key table must be loaded first, since the entries are judged against it. w_reenroll_reserve
// is called with the journal lock held, so it must not call back into the journal.
size_t identity_journal_reconcile(void)
{
    unsigned gone = 0;
    unsigned superseded = 0;
    unsigned reserved = 0;
    size_t owed = 0;
    enrolld_lock(&g_journal.lock);
    // First what never took effect: the agent left client.keys, or client.keys
    // never received the key (a crash before its write, so nobody was given it).
    for (Node** link = &g_journal.head; *link;)
    {
        const identity_entry_t& entry = (*link)->entry;
        const int index = TV_FindKeyById(&enrolld_keys, entry.id);
        const char* listed = index >= 0 ? enrolld_keys.entries[index]->raw_key : nullptr;
        // A listed agent must have exactly the recorded key. An id without a listing keeps its
        // entry only while the table still reports that id as taken.
        const bool held = index >= 0 ? listed && strcmp(listed, entry.key) == 0
                                     : TV_KeysIdOrNameTaken(&enrolld_keys, entry.id, nullptr);
        if (!held)
        {
            ++gone;
            unlinkNode(link);
            continue;
        }
        link = &(*link)->next;
    }
    // Of the entries left for one agent, only the last stays: with 4 for agent 001, 5 for 002 and
    // 6 for 001, entry 4 goes and two are owed. This must follow the first pass. If client.keys
    // holds the key of 4 but not that of 6, running this first would drop 4, and then 6 would go
    // as well.
    for (Node** link = &g_journal.head; *link;)
    {
        const identity_entry_t& entry = (*link)->entry;
        bool later = false;
        for (Node* other = (*link)->next; other && !later; other = other->next)
        {
            later = strcmp(other->entry.id, entry.id) == 0;
        }
        if (later)
        {
            ++superseded;
            unlinkNode(link);
            continue;
        }
        ++owed;
        // An owed rotation takes the agent's slot again, so that another one cannot start before
        // this one is settled. An entry whose slot could not be reserved is still owed, just not
        // counted as reserved.
        if (entry.rotate && w_reenroll_reserve(entry.id, nullptr))
        {
            ++reserved;
        }
        link = &(*link)->next;
    }
    if (gone + superseded > 0)
    {
        identity_file_compact_locked();
    }
    enrolld_unlock(&g_journal.lock);
    if (gone + superseded > 0)
    {
        minfo("Discarded %u recorded identity transition(s) whose agent is no longer in client.keys and %u superseded "
              "by a later one.",
              gone, superseded);
    }
    if (owed > 0)
    {
        minfo("%zu identity transition(s) are still owed to the database; the writer applies them as soon as it is "
              "reachable. %u agent(s) cannot rotate until theirs is written.",
              owed, reserved);
    }
    return owed;
}

void TEST_identity_journal_discard(void)
{
    enrolld_lock(&g_journal.lock);
    while (g_journal.head)
    {
        unlinkNode(&g_journal.head);
    }
    g_journal.tail = &g_journal.head;
    g_journal.count = 0;
    // Numbering starts at 1 again, so sequence numbers obtained before this call must not be used
    // afterwards.
    g_journal.lastSeq = 0;
    enrolld_unlock(&g_journal.lock);
}
