// Agent deletions on their way from the key table to the job registry's indexer purge, kept in
// pending-purges so that an agent gone from client.keys before a crash is still purged.
#include <tv_enroll/writer/purge_journal.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <sys/stat.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <daemon_clients/manager_task.h>
#include <shared/debug_op.h>
#include <shared/file_copy.h>
#include <tv_crypto/agent_identity.h>
#include <tv_enroll/writer/writer_state.h>
#include <tv_enroll/basics/paths.h>
#include <tv_enroll/keys/key_table.h>

#include <tv_enroll/basics/checked.h>

namespace
{
// One journaled deletion, a node of the singly linked list in g_purge. The node owns its id
// string, so whoever takes it off the list frees both. Two nodes may carry the same id; seq tells
// them apart.
struct Entry
{
    char* id;
    int64_t time;
    int64_t seq;
    Entry* next;
};

// State shared by the journal functions and guarded by lock. A deletion is first reserved, in
// memory alone, then becomes an entry that is also written to the file. It leaves when its task is
// recorded, when the writer drops it, or when the start finds its agent still listed.
struct PurgeState
{
    // Not recursive: code that holds it may call the static helpers below, but not the public
    // functions that take it themselves.
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    // Held as sets so that a reservation, the admission check and the look-ups cost the
    // same at any fill: they run under the lock while a removal waits on it.
    std::unordered_set<std::string> reserved;
    // How many journal entries each agent id has.
    std::unordered_map<std::string, uint32_t> journaled;
    Entry* head = nullptr;
    // Address of the pointer that receives the next entry: head while the list is empty, otherwise
    // the last entry's next. It can point into this object, so the state must not be copied or
    // moved.
    Entry** tail = &head;
    uint32_t count = 0;
    // Highest sequence number used. It is saved apart from the entries, so numbering goes on after
    // a restart even when the journal had emptied.
    int64_t lastSeq = 0;
    int32_t lastId = 0;
    int32_t pendingRows = 0;
    // The file holds what memory holds: the last rewrite succeeded.
    bool recorded = true;
    // Deletions this start recovered from the file: proven removals, also once
    // their tasks are recorded and they leave the journal.
    std::unordered_set<std::string> recoveredAtStart;

    // Room for the limit from the start: no reservation pays for a rehash of them all.
    PurgeState() { reserved.reserve(PURGE_MAX_IN_PROGRESS); }
};

PurgeState g_purge;

void fillRecord(purge_record_t* record, const Entry* entry)
{
    snprintf(record->id, sizeof(record->id), "%s", entry->id);
    record->time = entry->time;
    record->seq = entry->seq;
}

// Takes the link that points at the entry, so removing the head needs no special case. Afterwards
// *link is already the successor, and a loop must not advance past it. The lock is held by the
// caller, who also rewrites the file.
void unlinkEntry(Entry** link)
{
    Entry* entry = *link;
    *link = entry->next;
    // Removing the last entry would leave tail pointing into freed memory, so it moves back to the
    // link that now ends the list.
    if (g_purge.tail == &entry->next)
    {
        g_purge.tail = link;
    }
    const auto found = g_purge.journaled.find(entry->id);
    // With two entries for 005, dropping one lowers the count to 1 and the id stays pending;
    // dropping the second erases it. The look-up must come before the id is freed.
    if (found != g_purge.journaled.end() && --found->second == 0)
    {
        g_purge.journaled.erase(found);
    }
    free(entry->id);
    free(entry);
    --g_purge.count;
}

// Adds to memory only, with the lock held by the caller. Neither lastSeq nor the file is touched
// here, which lets the loader use it for entries that already have a number.
Entry* appendEntry(const char* id, int64_t when, int64_t seq)
{
    Entry* entry = ENROLLD_CHECKED(static_cast<Entry*>(calloc(1, sizeof(Entry))));
    entry->id = ENROLLD_CHECKED(strdup(id));
    entry->time = when;
    entry->seq = seq;
    *g_purge.tail = entry;
    g_purge.tail = &entry->next;
    ++g_purge.count;
    ++g_purge.journaled[id];
    return entry;
}

// Rewrites the whole journal through a temporary file, with the lock held. Failure is not returned
// but kept in g_purge.recorded, which the writer reads before it answers a removal as kept. Memory
// stays as it is, so a later rewrite can still save everything.
void purge_file_write_locked()
{
    const char* path = ENROLLD_PURGE_JOURNAL;
    temp_file_t temp {};
    int created = TempFile(&temp, path, 0);
    if (created != 0)
    {
        g_purge.recorded = false;
        mwarn("Could not open a temporary file for '%s': %s. The deletions in progress are still recorded in memory, "
              "but a crash would lose the record.",
              path, strerror(errno));
        return;
    }
    // The header comes before the entries because the loader must know whether the clock went back
    // by the time it reads the first purge line.
    bool ok = fprintf(temp.fp, "last_update %ld\nlast_id %d\nlast_seq %lld\n", static_cast<long>(time(nullptr)),
                      g_purge.lastId, static_cast<long long>(g_purge.lastSeq)) > 0;
    for (const Entry* entry = g_purge.head; entry && ok; entry = entry->next)
    {
        ok = fprintf(temp.fp, "purge %s %ld %lld\n", entry->id, static_cast<long>(entry->time),
                     static_cast<long long>(entry->seq)) > 0;
    }
    // fflush hands the buffered text to the kernel, and fsync then puts it on disk. Both come
    // before the move, so the journal is not replaced by a file whose content is still unwritten.
    ok = ok && fflush(temp.fp) == 0 && fsync(fileno(temp.fp)) == 0;
    if (fclose(temp.fp) != 0)
    {
        merror("(1140): Could not close file '%s' due to [(%d)-(%s)].", temp.name, errno, strerror(errno));
        ok = false;
    }
    g_purge.recorded = ok && TV_MoveFile(temp.name, path) == 0;
    if (!g_purge.recorded)
    {
        mwarn("Could not write '%s'. The deletions in progress are still recorded in memory, but a crash would lose "
              "the record.",
              path);
        unlink(temp.name);
    }
    free(temp.name);
}

bool keyStillListed(const char* id)
{
    return TV_FindKeyById(&enrolld_keys, id) >= 0 || TV_KeysIdOrNameTaken(&enrolld_keys, id, nullptr);
}
} // namespace

// Covers the time between queueing a removal and journaling it: the id already counts as pending
// and towards the limit. Reserving it twice has no further effect, and purge_journal_append ends
// the reservation.
void purge_reserve_id(const char* id)
{
    if (!id)
    {
        return;
    }
    enrolld_lock(&g_purge.lock);
    g_purge.reserved.emplace(id);
    enrolld_unlock(&g_purge.lock);
}

// Admission check for a new deletion, against two separate limits: the deletions held here,
// reserved plus journaled, and the tasks last counted as pending. The figures are copied under the
// lock and judged after it is released.
bool purge_backlog_full(void)
{
    enrolld_lock(&g_purge.lock);
    const unsigned sum = g_purge.count + static_cast<unsigned>(g_purge.reserved.size());
    const int32_t pending = g_purge.pendingRows;
    enrolld_unlock(&g_purge.lock);
    const int32_t maximum = enroll_writer_state().config->manager_task_max_pending_deletes;
    if (sum > PURGE_MAX_IN_PROGRESS - 1)
    {
        mwarn("Refusing the deletion: %u are already in progress, the limit being %d. Retry once they have been "
              "recorded.",
              sum, PURGE_MAX_IN_PROGRESS);
        return true;
    }
    // With a maximum of 500, a count of 499 passes and 500 is refused. A maximum of zero or less
    // turns this check off.
    if (maximum > 0 && pending >= maximum)
    {
        mwarn("Refusing the deletion: %d agent deletions are still waiting to be applied to the indexer, the limit "
              "being %d. Retry once the backlog drains.",
              pending, maximum);
        return true;
    }
    return false;
}

bool purge_is_pending_locally(const char* id)
{
    if (!id)
    {
        return false;
    }
    enrolld_lock(&g_purge.lock);
    const bool pending = g_purge.journaled.count(id) != 0 || g_purge.reserved.count(id) != 0;
    enrolld_unlock(&g_purge.lock);
    return pending;
}

// Unlike purge_is_pending_locally, this stays true after the deletion's task is recorded and its
// entry is gone; purge_journal_discard clears it.
bool purge_recovered_at_start(const char* id)
{
    if (!id)
    {
        return false;
    }
    enrolld_lock(&g_purge.lock);
    const bool recovered = g_purge.recoveredAtStart.count(id) != 0;
    enrolld_unlock(&g_purge.lock);
    return recovered;
}

// Looks in memory first, which spares the task query when the answer is already known. The lock is
// not held during the query, so a slow reply does not block the journal.
bool purge_is_pending(const char* id)
{
    if (!id)
    {
        return false;
    }
    if (purge_is_pending_locally(id))
    {
        return true;
    }
    int status = manager_task_agent_status(id, PURGE_TASK_TYPE, enroll_writer_state().config->kdb_timeout);
    // An unanswered question counts as pending, so a failed query cannot make an id look free of
    // an owed deletion.
    if (status < 0)
    {
        mwarn("Could not check whether agent ID '%s' still owes a deletion; treating it as pending.", id);
        return true;
    }
    return status == 1;
}

// Turns the writer's queued removals into journal entries, with one file rewrite for the whole
// batch. The records come back even if that rewrite failed, so the caller checks
// purge_journal_recorded. The caller owns the array; no ids gives null.
purge_record_t* purge_journal_append(const char* const* ids, size_t count)
{
    if (!ids || count == 0)
    {
        return nullptr;
    }
    auto* records = ENROLLD_CHECKED(static_cast<purge_record_t*>(calloc(count, sizeof(purge_record_t))));
    const int64_t now = time(nullptr);
    enrolld_lock(&g_purge.lock);
    for (size_t i = 0; i < count; ++i)
    {
        // With lastSeq at 7, two ids get 8 and 9. The entry is added before the reservation is
        // erased, under the same lock, so no look-up finds the id in neither place.
        fillRecord(&records[i], appendEntry(ids[i], now, ++g_purge.lastSeq));
        g_purge.reserved.erase(ids[i]);
    }
    purge_file_write_locked();
    enrolld_unlock(&g_purge.lock);
    return records;
}

// Speaks for the latest rewrite, whichever function made it, and not for one particular batch.
bool purge_journal_recorded(void)
{
    enrolld_lock(&g_purge.lock);
    const bool recorded = g_purge.recorded;
    enrolld_unlock(&g_purge.lock);
    return recorded;
}

// Copies the entries in journal order, so the caller can work on them without the lock. The caller
// frees the array; an empty journal gives null and a count of 0.
purge_record_t* purge_journal_snapshot(size_t* count)
{
    *count = 0;
    enrolld_lock(&g_purge.lock);
    purge_record_t* records = nullptr;
    if (g_purge.count > 0)
    {
        records = ENROLLD_CHECKED(static_cast<purge_record_t*>(calloc(g_purge.count, sizeof(purge_record_t))));
        for (const Entry* e = g_purge.head; e; e = e->next)
        {
            fillRecord(&records[(*count)++], e);
        }
    }
    enrolld_unlock(&g_purge.lock);
    return records;
}

// Removes entries by sequence number, not by id, so a later deletion of the same agent keeps its
// own entry. Numbers no longer in the journal are passed over, and the file is rewritten once,
// only if something was removed.
void purge_journal_drop(const purge_record_t* records, size_t count)
{
    if (!records || count == 0)
    {
        return;
    }
    bool dropped = false;
    enrolld_lock(&g_purge.lock);
    for (size_t i = 0; i < count; ++i)
    {
        for (Entry** link = &g_purge.head; *link; link = &(*link)->next)
        {
            if ((*link)->seq == records[i].seq)
            {
                unlinkEntry(link);
                dropped = true;
                break;
            }
        }
    }
    if (dropped)
    {
        purge_file_write_locked();
    }
    enrolld_unlock(&g_purge.lock);
}

// Creates one task per record, in order, and returns how many are recorded, counting those found
// already there. Called without the journal lock, because it waits on the task service and
// purge_journal_drop takes the lock itself.
size_t purge_create_rows(const purge_record_t* records, size_t count)
{
    size_t recorded = 0;
    const int32_t maximum = enroll_writer_state().config->manager_task_max_pending_deletes;
    for (size_t i = 0; i < count; ++i)
    {
        const purge_record_t& record = records[i];
        char* taskId = manager_task_delete_id(record.id, static_cast<long long>(record.seq));
        if (!taskId)
        {
            merror("Could not derive the deletion task id of agent '%s'.", record.id);
            continue;
        }
        cJSON* payload = ENROLLD_CHECKED(cJSON_CreateObject());
        char agent[128];
        snprintf(agent, sizeof(agent), "%s", record.id);
        cJSON_AddStringToObject(payload, "agent_id", agent);
        char* payloadText = ENROLLD_CHECKED(cJSON_PrintUnformatted(payload));
        cJSON_Delete(payload);
        manager_task_params_t params {};
        params.task_id = taskId;
        params.task_type = PURGE_TASK_TYPE;
        params.agent_id = record.id;
        params.payload = payloadText;
        params.create_time = record.time;
        // The delay runs from the deletion, not from this attempt: a record stamped 1000 with a
        // delay of 60 is due at 1060, even if its task is created at 1050.
        params.next_attempt_at = record.time + enroll_writer_state().config->purge_delay;
        params.coalesce = false;
        params.max_pending = maximum > 0 ? maximum : 0;
        int rc = manager_task_create(&params, enroll_writer_state().config->kdb_timeout, nullptr);
        free(taskId);
        free(payloadText);
        if (rc == MANAGER_TASK_CREATED)
        {
            ++recorded;
            continue;
        }
        // The task id comes from the agent id and the sequence number, so a retry after a crash
        // derives the same id and lands here. It counts as done, or the entry would be retried
        // forever.
        if (rc == MANAGER_TASK_COLLIDED)
        {
            mdebug1("The deletion of agent '%s' was already recorded.", record.id);
            ++recorded;
            continue;
        }
        if (rc == MANAGER_TASK_QUEUE_FULL)
        {
            mwarn("The deletion of agent '%s' could not be recorded: %d deletions are already waiting to be applied "
                  "to the indexer. It stays journaled and will be retried.",
                  record.id, maximum);
        }
        else
        {
            mwarn("The deletion of agent '%s' could not be recorded; it stays journaled and will be retried.",
                  record.id);
        }
        // The first refusal ends the pass; this record and those after it stay journaled for a
        // later one.
        break;
    }
    // The recorded ones are the first `recorded` records whose id could be derived.
    purge_record_t* done = ENROLLD_CHECKED(static_cast<purge_record_t*>(calloc(count ? count : 1, sizeof(*done))));
    size_t doneCount = 0;
    size_t left = recorded;
    for (size_t i = 0; i < count && left > 0; ++i)
    {
        if (records[i].id[0] != '\0')
        {
            done[doneCount++] = records[i];
            --left;
        }
    }
    purge_journal_drop(done, doneCount);
    free(done);
    return recorded;
}

// Only ever raises the number, and rewrites the file just when it grows: after 41, a call with 42
// writes, and a second call with 42 does nothing.
void purge_last_id_update(int id_counter)
{
    enrolld_lock(&g_purge.lock);
    if (id_counter > g_purge.lastId)
    {
        g_purge.lastId = id_counter;
        purge_file_write_locked();
        mdebug2("Highest agent id handed out is now %d.", id_counter);
    }
    enrolld_unlock(&g_purge.lock);
}

void purge_pending_rows_update(long long count)
{
    // A negative count is no figure at all, so the previous one stays in force.
    if (count < 0)
    {
        return;
    }
    enrolld_lock(&g_purge.lock);
    g_purge.pendingRows = count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
    enrolld_unlock(&g_purge.lock);
}

// Reads the journal back into memory and brings the agent id counter and lastId to the higher of
// the two. Entries are appended to what memory holds, so it expects an empty state.
void purge_file_load(void)
{
    const char* path = ENROLLD_PURGE_JOURNAL;
    FILE* stream = fopen(path, "r");
    if (!stream)
    {
        if (errno != ENOENT)
        {
            mwarn("Could not read '%s': %s. Deletions interrupted by the previous run, if any, will not be "
                  "recovered.",
                  path, strerror(errno));
        }
        return;
    }
    const int64_t now = time(nullptr);
    bool clockBack = false;
    unsigned loaded = 0;
    char line[2048];
    enrolld_lock(&g_purge.lock);
    while (fgets(line, sizeof(line), stream))
    {
        char word[32];
        if (sscanf(line, "%31s", word) != 1)
        {
            continue;
        }
        if (strcmp(word, "last_update") == 0)
        {
            long long value = 0;
            // A last update later than now means the clock was set back since the file was
            // written.
            if (sscanf(line, "%*s %lld", &value) == 1 && value > now)
            {
                clockBack = true;
            }
        }
        else if (strcmp(word, "last_id") == 0)
        {
            int value = 0;
            if (sscanf(line, "%*s %d", &value) == 1 && value > g_purge.lastId)
            {
                g_purge.lastId = value;
            }
        }
        else if (strcmp(word, "last_seq") == 0)
        {
            long long value = 0;
            if (sscanf(line, "%*s %lld", &value) == 1 && value > g_purge.lastSeq)
            {
                g_purge.lastSeq = value;
            }
        }
        else if (strcmp(word, "purge") == 0)
        {
            char id[32];
            long long when = 0;
            long long seq = 0;
            char extra[2];
            // The extra field catches trailing text: "purge 005 1700 12" converts 3 fields and is
            // taken, while a fourth word makes 4 and a missing number makes 2. Both of those are
            // refused.
            if (sscanf(line, "%*s %31s %lld %lld %1s", id, &when, &seq, extra) != 3 || !TV_IsNumericId(id) || !*id)
            {
                mwarn("Ignoring a malformed entry in '%s'.", path);
                continue;
            }
            // If the file was saved at 5000 and the clock now says 3000, an entry stamped 4900
            // with a delay of 60 would wait until 4960. Stamped 3000, it is due at 3060.
            appendEntry(id, clockBack ? now : when, seq);
            // Entries raise the number too, so a missing or lower last_seq line does not lead to
            // one of their numbers being given again.
            if (seq > g_purge.lastSeq)
            {
                g_purge.lastSeq = seq;
            }
            ++loaded;
        }
        else
        {
            mdebug2("Ignoring unknown entry '%s' in '%s'.", word, path);
        }
    }
    fclose(stream);
    const int32_t lastId = g_purge.lastId;
    enrolld_unlock(&g_purge.lock);
    if (clockBack)
    {
        mwarn("The system clock is earlier than the last update of '%s'; the %u recovered deletion(s) were re-stamped "
              "so each one waits its full delay again.",
              path, loaded);
    }
    // With last_id 50 and a table that reaches 47, the counter becomes 50, so 48 to 50 are not
    // given to new agents.
    if (enrolld_keys.highest_id < lastId)
    {
        minfo("Raising the agent id counter from %d to %d: ids that were handed out are never reused.",
              enrolld_keys.highest_id, lastId);
        enrolld_keys.highest_id = lastId;
    }
    else if (enrolld_keys.highest_id > lastId)
    {
        enrolld_lock(&g_purge.lock);
        // Changed in memory only; it reaches the file with the next rewrite.
        g_purge.lastId = enrolld_keys.highest_id;
        enrolld_unlock(&g_purge.lock);
    }
}

// The writer journals a removal before it writes client.keys, so a crash between the two leaves an
// entry whose agent is still listed. Those entries are dropped, and the rest are returned as
// copies for the caller to free.
purge_record_t* purge_journal_reconcile(size_t* count)
{
    *count = 0;
    unsigned dropped = 0;
    enrolld_lock(&g_purge.lock);
    for (Entry** link = &g_purge.head; *link;)
    {
        if (keyStillListed((*link)->id))
        {
            unlinkEntry(link);
            ++dropped;
        }
        else
        {
            link = &(*link)->next;
        }
    }
    if (dropped > 0)
    {
        purge_file_write_locked();
    }
    purge_record_t* records = nullptr;
    if (g_purge.count > 0)
    {
        records = ENROLLD_CHECKED(static_cast<purge_record_t*>(calloc(g_purge.count, sizeof(purge_record_t))));
        for (const Entry* e = g_purge.head; e; e = e->next)
        {
            fillRecord(&records[(*count)++], e);
        }
    }
    enrolld_unlock(&g_purge.lock);
    if (dropped > 0)
    {
        minfo("Dropped %u journaled deletion(s) whose agents are still listed in client.keys: those deletions never "
              "completed, so nothing is owed for them.",
              dropped);
    }
    if (*count > 0)
    {
        minfo("Recovered %zu agent deletion(s) that were interrupted before being recorded; their tasks are being "
              "created now.",
              *count);
    }
    return records;
}

// Start-up sequence: load the file, drop what never happened, then create tasks for the rest.
// Without the database socket no task is tried and the entries simply stay journaled.
void purge_startup_recover(void)
{
    purge_file_load();
    struct stat st;
    const bool kdb = stat(ENROLLD_KDB_SOCK, &st) == 0;
    size_t count = 0;
    purge_record_t* records = purge_journal_reconcile(&count);
    if (records)
    {
        enrolld_lock(&g_purge.lock);
        // Marked before the tasks are created, since purge_create_rows takes recorded deletions
        // out of the journal.
        for (size_t i = 0; i < count; ++i)
        {
            g_purge.recoveredAtStart.emplace(records[i].id);
        }
        enrolld_unlock(&g_purge.lock);
        size_t recorded = kdb ? purge_create_rows(records, count) : 0;
        if (recorded < count)
        {
            mwarn("%zu recovered agent deletion(s) could not be recorded yet; they stay journaled and are retried on "
                  "the next write cycle.",
                  count - recorded);
        }
        free(records);
    }
    if (kdb)
    {
        // Counted after the tasks above are created, so that they can be part of the figure
        // purge_backlog_full uses.
        purge_pending_rows_update(manager_task_count(PURGE_TASK_TYPE, "pending", enroll_writer_state().config->kdb_timeout));
    }
}

// Clears memory and leaves the file alone for the next start. Until the file is loaded again
// nothing may rewrite the journal, because that would save the emptied state over it.
void purge_journal_discard(void)
{
    enrolld_lock(&g_purge.lock);
    const uint32_t count = g_purge.count;
    Entry* entries = g_purge.head;
    g_purge.head = nullptr;
    g_purge.tail = &g_purge.head;
    g_purge.count = 0;
    g_purge.lastSeq = 0;
    g_purge.lastId = 0;
    g_purge.pendingRows = 0;
    g_purge.recorded = true;
    g_purge.reserved.clear();
    g_purge.journaled.clear();
    g_purge.recoveredAtStart.clear();
    enrolld_unlock(&g_purge.lock);
    // The list was detached under the lock, so no other thread can reach these entries and they
    // are freed without it.
    while (entries)
    {
        Entry* next = entries->next;
        free(entries->id);
        free(entries);
        entries = next;
    }
    if (count > 0)
    {
        minfo("Shutting down with %u agent deletion(s) still being recorded; they stay in '%s' and are reconciled on "
              "the next start.",
              count, ENROLLD_PURGE_JOURNAL);
    }
}
