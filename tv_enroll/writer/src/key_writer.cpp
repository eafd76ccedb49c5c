// The key writer's thread and its dump: the queued changes of the key table written to
// client.keys from a private copy and answered, then handed to the database thread, in an
// order a crash at any point resumes.
#include <tv_enroll/writer/key_writer.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unistd.h>
#include <utility>
#include <vector>

#include <shared/debug_op.h>
#include <shared/ip_op.h>
#include <tv_crypto/agent_identity.h>
#include <tv_enroll/writer/writer_state.h>
#include <tv_enroll/basics/limits.h>
#include <tv_enroll/basics/signals.h>
#include <tv_enroll/writer/identity_journal.h>
#include <tv_enroll/keys/key_table.h>
#include <tv_enroll/writer/purge_journal.h>
#include <tv_enrollment/wipe_free.h>

#include <tv_enroll/basics/checked.h>
#include "key_writer_internal.h"

using namespace key_writer_detail;

int enrolld_write_pending = 0;
pthread_cond_t enrolld_writer_cond = PTHREAD_COND_INITIALIZER;

namespace
{
std::mutex g_writerFiles;

InsertNode* g_inserts = nullptr;
InsertNode** g_insertTail = &g_inserts;
RemoveNode* g_removes = nullptr;
RemoveNode** g_removeTail = &g_removes;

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
    if (cycle.dropUnkept && cycle.journaledRemovals)
    {
        // Refused removals are taken back by their clients: no deletion task for them.
        purge_journal_drop(cycle.journaledRemovals, cycle.removedIds.size());
    }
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

// Until a change is queued or a stop is asked for.
void waitForChanges()
{
    enrolld_keys_lock_take();
    while (!enrolld_write_pending && (*enroll_writer_state().running))
    {
        enrolld_check_call(pthread_cond_wait(&enrolld_writer_cond, &enrolld_keys_lock), "pthread_cond_wait", __FILE__,
                           __LINE__, __func__);
    }
    enrolld_keys_lock_release();
}
} // namespace

namespace key_writer_detail
{
void writerFilesLock()
{
    g_writerFiles.lock();
}

void writerFilesUnlock()
{
    g_writerFiles.unlock();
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

} // namespace key_writer_detail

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
    databaseReset();
    resetCatchUp();
}

void enrolld_writer_dump(int* kdb_sock)
{
    mdebug1("Dumping changes into disk.");
    timespec cycleStart;
    clock_gettime(CLOCK_REALTIME, &cycleStart);
    Cycle cycle;
    takeChanges(cycle);
    writerFilesLock();
    journalRemovals(cycle);
    writeFiles(cycle);
    writerFilesUnlock();
    mdebug2("[Writer] Files: %lld ms.", elapsedMicros(cycleStart) / 1000);
    databaseTake(std::move(cycle), kdb_sock);
}

void* run_writer(void*)
{
    enrolld_block_signals();
    mdebug1("Writer thread ready.");
    // The database's part of each cycle runs beside the writer: no answer waits for it.
    databaseThreadStart();
    while ((*enroll_writer_state().running))
    {
        waitForChanges();
        enrolld_writer_dump(nullptr);
    }
    // Changes queued while the last cycle ran still reach the disk.
    enrolld_keys_lock_take();
    const bool pending = enrolld_write_pending != 0;
    enrolld_keys_lock_release();
    if (pending)
    {
        enrolld_writer_dump(nullptr);
    }
    endTickets();
    settleTickets(0, false);
    databaseThreadStop();
    return nullptr;
}
