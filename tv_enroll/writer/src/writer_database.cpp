// The key writer's database thread: each cycle's changes, once client.keys holds them and
// they are answered, applied to the database daemon and handed to the job registry; what the
// database does not take is owed to the catch-up. No answer waits for the database.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include <config/mconf_config.h>
#include <daemon_clients/keltodb_queries_op.h>
#include <daemon_clients/manager_task.h>
#include <shared/debug_op.h>
#include <socket_vocabulary/kdb_vocabulary.h>
#include <tv_enroll/writer/writer_state.h>
#include <tv_enroll/basics/signals.h>
#include <tv_enroll/writer/identity_journal.h>
#include <tv_enroll/writer/purge_journal.h>

#include <tv_enroll/basics/checked.h>
#include "key_writer_internal.h"

using namespace key_writer_detail;

namespace
{
// The cycles handed over and the thread's state; never held with the key table lock.
std::mutex g_lock;
std::condition_variable g_handedCond;
std::deque<Cycle> g_handed;
bool g_threadRuns = false;
bool g_stopAsked = false;
pthread_t g_thread {};
// The last pass found no database: it is looked for every second, and what is owed is
// retried as soon as it answers, whatever the back-off grew to. The thread's alone.
bool g_databaseAway = false;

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
    writerFilesLock();
    purge_record_t* records = purge_journal_snapshot(&count);
    writerFilesUnlock();
    if (records)
    {
        purge_create_rows(records, count);
        free(records);
    }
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
    const bool inserted =
        kdb_insert_agent(id, node->name, nullptr, node->address, node->key, node->secret, node->group, 1, kdb_sock) == 0;
    if (!inserted)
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
    if (!databaseReachable(kdb_sock) || kdb_set_agent_groups_csv(id, group, "override", syncStatus, kdb_sock) != 0)
    {
        // Only a database that answered refused them; unanswered, or before the agent is
        // in it, they are set when it takes them.
        if (inserted && *kdb_sock >= 0)
        {
            merror("Unable to set agent centralized group: %s (internal error)", group);
        }
        else
        {
            oweGroups(node->id, group, syncStatus);
        }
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
            if (!node->rotate)
            {
                oweGroups(node->id, node->group ? node->group : "default", syncStatus);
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

// The database's part of handed cycles, in the order they were written, then what is owed.
void applyCycles(std::deque<Cycle>& cycles, int* kdb_sock)
{
    identity_applied_t* applied = nullptr;
    size_t appliedCount = 0;
    for (Cycle& cycle : cycles)
    {
        const int inserted = applyInserts(cycle, &applied, &appliedCount, kdb_sock);
        const size_t removals = applyRemovals(cycle, kdb_sock);
        createDeletionTasks(cycle.keysWritten, removals);
        mdebug2("[Writer] Inserted agents: %d", inserted);
        mdebug2("[Writer] Removed agents: %d", static_cast<int>(removals));
    }
    settleDatabase(applied, appliedCount, kdb_sock);
    if ((*enroll_writer_state().running))
    {
        purge_pending_rows_update(manager_task_count(PURGE_TASK_TYPE, "pending", enroll_writer_state().config->kdb_timeout));
    }
}

// The next handed cycles (true), or none when the owed work's retry is due or a stop is asked
// for; *stopping tells the last.
bool takeHanded(std::deque<Cycle>& taken, bool* stopping)
{
    std::unique_lock lock(g_lock);
    const auto ready = [] { return !g_handed.empty() || g_stopAsked; };
    if (catchUpOwed())
    {
        const int delay = g_databaseAway ? 1 : enrolld_writer_retry_delay();
        g_handedCond.wait_for(lock, std::chrono::seconds(delay), ready);
    }
    else
    {
        g_handedCond.wait(lock, ready);
    }
    taken.swap(g_handed);
    *stopping = g_stopAsked;
    return !taken.empty();
}

void* runDatabase(void*)
{
    enrolld_block_signals();
    int sock = -1;
    startCatchUp(&sock);
    g_databaseAway = sock < 0;
    for (bool stopping = false; !stopping;)
    {
        std::deque<Cycle> taken;
        if (takeHanded(taken, &stopping))
        {
            applyCycles(taken, &sock);
        }
        else if (stopping || (g_databaseAway && !databaseReachable(&sock)))
        {
            continue;
        }
        else
        {
            retryRegistration(&sock);
            settleDatabase(nullptr, 0, &sock);
        }
        g_databaseAway = sock < 0;
    }
    if (sock >= 0)
    {
        close(sock);
    }
    return nullptr;
}
} // namespace

namespace key_writer_detail
{
void databaseTake(Cycle&& cycle, int* kdb_sock)
{
    {
        std::lock_guard lock(g_lock);
        if (g_threadRuns)
        {
            g_handed.push_back(std::move(cycle));
            g_handedCond.notify_one();
            return;
        }
    }
    std::deque<Cycle> cycles;
    cycles.push_back(std::move(cycle));
    applyCycles(cycles, kdb_sock);
}

void databaseThreadStart()
{
    std::lock_guard lock(g_lock);
    g_stopAsked = false;
    enrolld_check_call(pthread_create(&g_thread, nullptr, runDatabase, nullptr), "pthread_create", __FILE__, __LINE__,
                       __func__);
    g_threadRuns = true;
}

void databaseThreadStop()
{
    {
        std::lock_guard lock(g_lock);
        if (!g_threadRuns)
        {
            return;
        }
        g_stopAsked = true;
        g_handedCond.notify_one();
    }
    pthread_join(g_thread, nullptr);
    std::lock_guard lock(g_lock);
    g_threadRuns = false;
}

void databaseReset()
{
    std::lock_guard lock(g_lock);
    for (Cycle& cycle : g_handed)
    {
        while (InsertNode* node = cycle.inserts)
        {
            cycle.inserts = node->next;
            freeInsert(node);
        }
        while (RemoveNode* node = cycle.removes)
        {
            cycle.removes = node->next;
            freeRemove(node);
        }
        free(cycle.journaledRemovals);
    }
    g_handed.clear();
    g_databaseAway = false;
}

} // namespace key_writer_detail
