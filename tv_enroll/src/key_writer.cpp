// The key writer's thread and its dump: the queued changes of the key table written to
// client.keys from a private copy, then handed to the database daemon and the job registry,
// in an order a crash at any point resumes.
#include <tv_enroll/key_writer.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

#include <daemon_clients/keltodb_op.h>
#include <daemon_clients/keltodb_queries_op.h>
#include <daemon_clients/manager_task.h>
#include <config/mconf_config.h>
#include <socket_vocabulary/kdb_vocabulary.h>
#include <shared/debug_op.h>
#include <shared/ip_op.h>
#include <tv_crypto/agent_identity.h>
#include <tv_enroll/enrolld.h>
#include <tv_enroll/identity_journal.h>
#include <tv_enroll/key_table.h>
#include <tv_enroll/purge_journal.h>
#include <tv_enrollment/wipe_free.h>

#include "checked.h"
#include "key_writer_internal.h"

using namespace key_writer_detail;

int enrolld_write_pending = 0;
pthread_cond_t enrolld_writer_cond = PTHREAD_COND_INITIALIZER;

namespace
{
struct InsertNode
{
    char* id;
    char* name;
    char* address;
    char* group;
    char* key;
    char* secret;
    int rotate;
    int64_t sequence;
    InsertNode* next;
};

struct RemoveNode
{
    char* id;
    char* name;
    char* address;
    RemoveNode* next;
};

InsertNode* g_inserts = nullptr;
InsertNode** g_insertTail = &g_inserts;
RemoveNode* g_removes = nullptr;
RemoveNode** g_removeTail = &g_removes;

// The last pass found no database: it is looked for every second, and what is
// owed is retried as soon as it answers, whatever the back-off grew to.
bool g_databaseAway = false;

char* copyText(const char* text)
{
    return text ? ENROLLD_CHECKED(strdup(text)) : nullptr;
}

char* addressText(const agent_keyentry_t* entry, bool withPrefix)
{
    if (!entry->address || !entry->address->ip)
    {
        return copyText("any");
    }
    char formatted[IPSIZE + 4];
    if (withPrefix && entry->address->network && TV_FormatIPWithPrefix(entry->address, formatted, sizeof(formatted)) == 0)
    {
        return copyText(formatted);
    }
    return copyText(entry->address->ip);
}

void freeInsert(InsertNode* node)
{
    free(node->id);
    free(node->name);
    free(node->address);
    free(node->group);
    wipeFree(node->key);
    wipeFree(node->secret);
    free(node);
}

void freeRemove(RemoveNode* node)
{
    free(node->id);
    free(node->name);
    free(node->address);
    free(node);
}

void queueInsert(const agent_keyentry_t* entry, const char* group, const char* secret, int rotate, int64_t sequence)
{
    InsertNode* node = ENROLLD_CHECKED(static_cast<InsertNode*>(calloc(1, sizeof(InsertNode))));
    node->id = copyText(entry->id);
    node->name = copyText(entry->name);
    node->address = addressText(entry, true);
    node->group = copyText(group);
    node->key = copyText(entry->raw_key);
    node->secret = copyText(secret);
    node->rotate = rotate;
    node->sequence = sequence;
    *g_insertTail = node;
    g_insertTail = &node->next;
}

void createDeletionTasks(bool keysWritten, size_t removals)
{
    if (removals > 0 && !keysWritten)
    {
        mwarn("client.keys could not be written, so %zu deletion(s) were not recorded; they stay journaled until a "
              "write succeeds.",
              removals);
        return;
    }
    if (!keysWritten)
    {
        return;
    }
    size_t count = 0;
    purge_record_t* records = purge_journal_snapshot(&count);
    if (records)
    {
        purge_create_rows(records, count);
        free(records);
    }
}
// One writer cycle: the changes taken from the queues, with a copy of the key table.
struct Cycle
{
    agent_keystore_t* copy = nullptr;
    uint64_t held = 0;
    InsertNode* inserts = nullptr;
    RemoveNode* removes = nullptr;
    std::vector<const char*> removedIds;
    purge_record_t* journaledRemovals = nullptr;
    bool keysWritten = false;
    // Changes refused to their clients, who take them back, reach no database.
    bool dropUnkept = false;
};

// Under the lock: the table copied and the queues emptied, with the last ticket they hold.
void takeChanges(Cycle& cycle)
{
    enrolld_keys_lock_take();
    cycle.copy = TV_DupKeys(&enrolld_keys);
    cycle.held = lastTicket();
    enrolld_write_pending = 0;
    cycle.inserts = g_inserts;
    cycle.removes = g_removes;
    g_inserts = nullptr;
    g_removes = nullptr;
    g_insertTail = &g_inserts;
    g_removeTail = &g_removes;
    enrolld_keys_lock_release();
    for (const RemoveNode* node = cycle.removes; node; node = node->next)
    {
        cycle.removedIds.push_back(node->id);
    }
}

// The removals in the purge journal, and the highest id given, before client.keys changes.
void journalRemovals(Cycle& cycle)
{
    cycle.journaledRemovals = purge_journal_append(cycle.removedIds.data(), cycle.removedIds.size());
    // An id answered must not be handed out again after a crash: client.keys
    // shows the highest one unless its agent already left the table.
    char highest[16];
    snprintf(highest, sizeof(highest), "%03d", cycle.copy->highest_id);
    if (TV_FindKeyById(cycle.copy, highest) < 0)
    {
        purge_last_id_update(cycle.copy->highest_id);
    }
}

// The journals synced, client.keys and the timestamps written, and the waiting producers told.
void writeFiles(Cycle& cycle)
{
    bool journaled = false;
    for (const InsertNode* node = cycle.inserts; node && !journaled; node = node->next)
    {
        journaled = node->sequence > 0;
    }
    timespec step;
    clock_gettime(CLOCK_REALTIME, &step);
    // One sync of the journals and one write of client.keys answer every change of the cycle.
    const bool journalsHold =
        (!journaled || identity_journal_sync()) && (cycle.removedIds.empty() || purge_journal_recorded());
    cycle.keysWritten = TV_WriteKeys(cycle.copy) == 0;
    mdebug2("[Writer] TV_WriteKeys(): %lld µs.", elapsedMicros(step));
    clock_gettime(CLOCK_REALTIME, &step);
    // Before the answers: the database takes a new agent's registration date from it, also
    // when the writer is killed right after answering.
    const bool timestampsWritten = TV_WriteTimestamps(cycle.copy) == 0;
    mdebug2("[Writer] TV_WriteTimestamps(): %lld µs.", elapsedMicros(step));
    cycle.dropUnkept = !(journalsHold && cycle.keysWritten) && !answersImmediate();
    settleTickets(cycle.held, journalsHold && cycle.keysWritten);
    if (!cycle.keysWritten)
    {
        merror("Couldn't write file client.keys");
        sleep(1);
    }
    if (!timestampsWritten)
    {
        merror("Couldn't write file agents-timestamp.");
        sleep(1);
    }
    purge_last_id_update(cycle.copy->highest_id);
    TV_FreeKeys(cycle.copy);
    free(cycle.copy);
    cycle.copy = nullptr;
}

// A new agent's record and groups, or a rotation's credentials, in the database.
void applyInsert(const InsertNode* node, const char* syncStatus, identity_applied_t** applied, size_t* count,
                 int* kdb_sock)
{
    const int id = atoi(node->id);
    timespec step;
    clock_gettime(CLOCK_REALTIME, &step);
    if (node->rotate)
    {
        mdebug1("[Writer] Performing credential rotation([%s] %s).", node->id, node->name);
        if (kdb_set_agent_credentials(id, node->name, node->address, node->key, node->secret, kdb_sock) != 0)
        {
            merror("Unable to store the rotated credentials of agent %s '%s' in the database. The agent keeps the "
                   "credentials it was given; the change stays recorded and is retried.",
                   node->id, node->name);
        }
        else if (node->sequence > 0)
        {
            appliedAdd(applied, count, node->sequence, node->id, true);
        }
        mdebug2("[Writer] kdb_set_agent_credentials(): %lld µs.", elapsedMicros(step));
        return;
    }
    mdebug1("[Writer] Performing insert([%s] %s).", node->id, node->name);
    if (kdb_insert_agent(id, node->name, nullptr, node->address, node->key, node->secret, node->group, 1,
                         kdb_sock) != 0)
    {
        mdebug2("The agent %s '%s' was not inserted; its credentials stay recorded.", node->id, node->name);
        if (node->sequence == 0)
        {
            oweRegistration();
        }
    }
    else if (node->sequence > 0)
    {
        appliedAdd(applied, count, node->sequence, node->id, false);
    }
    mdebug2("[Writer] kdb_insert_agent(): %lld µs.", elapsedMicros(step));
    clock_gettime(CLOCK_REALTIME, &step);
    const char* group = node->group ? node->group : "default";
    if (kdb_set_agent_groups_csv(id, group, "override", syncStatus, kdb_sock) != 0)
    {
        merror("Unable to set agent centralized group: %s (internal error)", group);
    }
    mdebug2("[Writer] kdb_set_agent_groups_csv(): %lld µs.", elapsedMicros(step));
}

// The cycle's inserts and rotations handed to the database; how many there were.
int applyInserts(Cycle& cycle, identity_applied_t** applied, size_t* count, int* kdb_sock)
{
    int inserted = 0;
    const char* syncStatus = cluster_check_node_type(nullptr) == 0 ? kdb_vocabulary::sync_status::kSyncReq
                                                                   : kdb_vocabulary::sync_status::kSynced;
    while (cycle.inserts)
    {
        InsertNode* node = cycle.inserts;
        cycle.inserts = node->next;
        noteSequence(node->sequence);
        if (cycle.dropUnkept)
        {
            mdebug1("The agent %s '%s' is not written to the database: client.keys could not hold it.", node->id,
                    node->name);
            // Its recorded transition never took effect; no retry pass may apply it.
            if (node->sequence > 0)
            {
                identity_journal_drop(&node->sequence, 1);
            }
        }
        else if (!databaseReachable(kdb_sock))
        {
            // Journaled ones are retried from the journal, the others by the registration pass.
            mdebug1("The agent %s '%s' was not written to the database: it is not reachable.", node->id, node->name);
            if (node->sequence == 0)
            {
                oweRegistration();
            }
        }
        else
        {
            applyInsert(node, syncStatus, applied, count, kdb_sock);
        }
        freeInsert(node);
        ++inserted;
    }
    return inserted;
}

// The cycle's removals handed to the database, what it took committed; how many there were.
size_t applyRemovals(Cycle& cycle, int* kdb_sock)
{
    if (cycle.dropUnkept && cycle.journaledRemovals)
    {
        // Refused removals are taken back by their clients: no deletion task for them.
        purge_journal_drop(cycle.journaledRemovals, cycle.removedIds.size());
    }
    size_t removals = 0;
    std::vector<std::string> removalsTaken;
    while (cycle.removes)
    {
        RemoveNode* node = cycle.removes;
        cycle.removes = node->next;
        if (cycle.dropUnkept)
        {
            mdebug1("The removal of agent %s '%s' is not written to the database: client.keys could not hold it.",
                    node->id, node->name);
        }
        else
        {
            mdebug1("[Writer] Performing delete([%s] %s).", node->id, node->name);
            if (forgetAgent(node->id, kdb_sock))
            {
                removalsTaken.emplace_back(node->id);
            }
            else
            {
                oweRemoval(node->id);
            }
            ++removals;
        }
        freeRemove(node);
    }
    free(cycle.journaledRemovals);
    cycle.journaledRemovals = nullptr;
    commitRemovals(removalsTaken, kdb_sock);
    return removals;
}
// Until a change is queued (true), or, while the database is owed something, until its retry is due.
bool waitForChanges()
{
    enrolld_keys_lock_take();
    bool dump = true;
    while (!enrolld_write_pending && enrolld_running)
    {
        if (!catchUpOwed())
        {
            enrolld_check_call(pthread_cond_wait(&enrolld_writer_cond, &enrolld_keys_lock), "pthread_cond_wait",
                               __FILE__, __LINE__, __func__);
            continue;
        }
        timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += g_databaseAway ? 1 : enrolld_writer_retry_delay();
        int rc = pthread_cond_timedwait(&enrolld_writer_cond, &enrolld_keys_lock, &until);
        if (rc == ETIMEDOUT && !enrolld_write_pending)
        {
            dump = false;
            break;
        }
        if (rc != 0 && rc != ETIMEDOUT)
        {
            enrolld_check_call(rc, "pthread_cond_wait", __FILE__, __LINE__, __func__);
        }
    }
    enrolld_keys_lock_release();
    return dump;
}
} // namespace

void add_insert(const agent_keyentry_t* entry, const char* group, const char* secret, int64_t sequence)
{
    queueInsert(entry, group, secret, 0, sequence);
}

void add_rotate(const agent_keyentry_t* entry, const char* secret, int64_t sequence)
{
    queueInsert(entry, nullptr, secret, 1, sequence);
}

void add_remove(const agent_keyentry_t* entry)
{
    RemoveNode* node = ENROLLD_CHECKED(static_cast<RemoveNode*>(calloc(1, sizeof(RemoveNode))));
    node->id = copyText(entry->id);
    node->name = copyText(entry->name);
    node->address = addressText(entry, false);
    *g_removeTail = node;
    g_removeTail = &node->next;
    if (entry->id)
    {
        purge_reserve_id(entry->id);
    }
}

uint64_t enrolld_writer_wake(void)
{
    enrolld_write_pending = 1;
    enrolld_signal(&enrolld_writer_cond);
    return issueTicket();
}

void enrolld_writer_open(void)
{
    const bool lost = keysFileLost();
    enrolld_keys_lock_take();
    openCatchUp(lost);
    openTickets();
    enrolld_keys_lock_release();
}

void enrolld_writer_withdraw(const char* id)
{
    const int index = TV_FindKeyById(&enrolld_keys, id);
    if (index < 0)
    {
        return;
    }
    add_remove(enrolld_keys.entries[index]);
    TV_DeleteKey(&enrolld_keys, id, 1);
    enrolld_writer_wake();
}

void enrolld_writer_reset(void)
{
    while (g_inserts)
    {
        InsertNode* next = g_inserts->next;
        freeInsert(g_inserts);
        g_inserts = next;
    }
    while (g_removes)
    {
        RemoveNode* next = g_removes->next;
        freeRemove(g_removes);
        g_removes = next;
    }
    g_insertTail = &g_inserts;
    g_removeTail = &g_removes;
    enrolld_write_pending = 0;
    resetTickets();
    g_databaseAway = false;
    resetCatchUp();
}

void enrolld_writer_dump(int* kdb_sock)
{
    mdebug1("Dumping changes into disk.");
    timespec cycleStart;
    clock_gettime(CLOCK_REALTIME, &cycleStart);
    Cycle cycle;
    takeChanges(cycle);
    journalRemovals(cycle);
    writeFiles(cycle);
    identity_applied_t* applied = nullptr;
    size_t appliedCount = 0;
    const int inserted = applyInserts(cycle, &applied, &appliedCount, kdb_sock);
    const size_t removals = applyRemovals(cycle, kdb_sock);
    settleDatabase(applied, appliedCount, kdb_sock);

    createDeletionTasks(cycle.keysWritten, removals);
    if (enrolld_running)
    {
        purge_pending_rows_update(manager_task_count(PURGE_TASK_TYPE, "pending", enrolld_cfg.kdb_timeout));
    }
    mdebug2("[Writer] Inserted agents: %d", inserted);
    mdebug2("[Writer] Removed agents: %d", static_cast<int>(removals));
    mdebug2("[Writer] Loop: %lld ms.", elapsedMicros(cycleStart) / 1000);
}

void* run_writer(void*)
{
    enrolld_block_signals();
    mdebug1("Writer thread ready.");
    int sock = -1;
    startCatchUp(&sock);
    g_databaseAway = sock < 0;
    while (enrolld_running)
    {
        if (waitForChanges())
        {
            enrolld_writer_dump(&sock);
        }
        else if (!g_databaseAway || databaseReachable(&sock))
        {
            retryRegistration(&sock);
            settleDatabase(nullptr, 0, &sock);
        }
        else
        {
            continue;
        }
        g_databaseAway = sock < 0;
    }
    // Changes queued while the last cycle ran still reach the disk.
    enrolld_keys_lock_take();
    const bool pending = enrolld_write_pending != 0;
    enrolld_keys_lock_release();
    if (pending)
    {
        enrolld_writer_dump(&sock);
    }
    endTickets();
    settleTickets(0, false);
    if (sock >= 0)
    {
        close(sock);
    }
    return nullptr;
}
