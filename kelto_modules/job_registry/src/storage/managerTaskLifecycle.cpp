// The store's manager task writes: creation, claims, requeues and results.
#include <job_registry/sqliteTaskStore.hpp>

#include <algorithm>
#include <stdexcept>

#include <sqlite3.h>

#include "rowCodec.hpp"
#include "storeScopes.hpp"

namespace job_registry::storage
{

// Tries to join an existing task, then checks the queue limit, then inserts. The lock and scope
// cover all three, so no other caller of this store can add a row between a check and the insert.
// Joining comes first, so a request that can join gets Coalesced even when the queue is full.
CreateManagerTaskResult SqliteTaskStore::createManagerTask(const CreateManagerTaskRequest& request)
{
    std::lock_guard lock(m_mutex);
    WriteScope scope(*this);
    // The lambda gives every early return a common way out through the commit below. Only an
    // exception bypasses it.
    const auto result = [&]() -> CreateManagerTaskResult
    {
        // Without an agent id there is nothing to join by, so the coalesce flag has no effect.
        if (request.coalesce && request.agentId)
        {
            auto& probe = m_session->stmt(Stmt::FindCoalesceTarget);
            probe.bind(1, std::string_view(*request.agentId));
            probe.bind(2, std::string_view(request.taskType));
            if (probe.step() == SQLITE_ROW)
            {
                // The caller gets the id of the existing task, not the one it asked for, and the
                // new payload is not used.
                return {CreateResult::Coalesced, probe.value<std::string>(0)};
            }
        }
        // Zero means no limit. With a limit of 3, a third pending task is still accepted, while a
        // request that finds 3 already pending gets QueueFull and an empty id.
        if (request.maxPending != 0)
        {
            auto& count = m_session->stmt(Stmt::CountPendingOfType);
            count.bind(1, std::string_view(request.taskType));
            if (singleCount(count) >= request.maxPending)
            {
                return {CreateResult::QueueFull, {}};
            }
        }
        auto& insert = m_session->stmt(Stmt::InsertManagerTask);
        insert.bind(1, std::string_view(request.taskId));
        insert.bind(2, std::string_view(request.taskType));
        insert.bind(3, std::string_view(request.payload));
        insert.bind(4, request.createTime);
        insert.bind(5, request.agentId);
        // Without an explicit time the task can be attempted from its creation time on.
        insert.bind(6, request.nextAttemptAt.value_or(request.createTime));
        insert.bind(7, request.scheduleId);
        bindOptional(insert, 8, request.scheduledRunAt);
        try
        {
            insert.step();
        }
        catch (const SQLite3Wrapper::Sqlite3Error&)
        {
            if (!isDuplicateKey(m_session->db()))
            {
                throw;
            }
            // The existing row is not compared with the request, unlike for agent tasks: the id
            // alone decides. Scheduled runs count on this when the same slot is tried twice.
            return {CreateResult::Collided, request.taskId};
        }
        return {CreateResult::Created, request.taskId};
    }();
    scope.commit(CommitRule::Immediate);
    return result;
}

// Picks one candidate of the type and marks it with the owner and the claim time under the same
// lock, so two workers sharing this store cannot get the same row. An empty result means there was
// nothing to claim.
std::optional<ClaimedTask> SqliteTaskStore::claim(const std::string& taskType,
                                                  const std::string& owner,
                                                  std::int64_t now)
{
    std::lock_guard lock(m_mutex);
    WriteScope scope(*this);
    std::optional<ClaimedTask> claimed;
    auto& select = m_session->stmt(Stmt::SelectClaimCandidate);
    select.bind(1, std::string_view(taskType));
    select.bind(2, now);
    if (select.step() == SQLITE_ROW)
    {
        // The columns are not in field order: the payload is column 3 and the optional agent id is
        // column 2. Changing the select list means changing this list too.
        claimed = ClaimedTask {select.value<std::string>(0),
                               select.value<std::string>(1),
                               select.value<std::string>(3),
                               optionalText(select, 2),
                               select.value<int>(4),
                               select.value<int>(5)};
        auto& mark = m_session->stmt(Stmt::MarkClaimed);
        mark.bind(1, std::string_view(owner));
        mark.bind(2, now);
        mark.bind(3, std::string_view(claimed->taskId));
        mark.step();
    }
    // Durable before the handler starts: a process that dies meanwhile leaves the row claimed for the sweep.
    scope.commit(CommitRule::Immediate);
    return claimed;
}

// Gives a claimed task back. It returns 0 when the row went back to pending, 1 when a competing
// pending task replaced it, and -1 when no row matched the task id and owner, so the caller no
// longer holds it.
std::int32_t SqliteTaskStore::requeue(const RequeueRequest& request)
{
    std::lock_guard lock(m_mutex);
    WriteScope scope(*this);
    const auto result = [&]() -> std::int32_t
    {
        // Coalescing needs both the agent and the type. If either is missing, the task goes
        // straight back to pending.
        if (request.coalesce && request.agentId && request.taskType)
        {
            auto& competing = m_session->stmt(Stmt::FindCompetingPending);
            competing.bind(1, std::string_view(*request.agentId));
            competing.bind(2, std::string_view(*request.taskType));
            competing.bind(3, std::string_view(request.taskId));
            if (competing.step() == SQLITE_ROW)
            {
                // Copied out before further statements run, because the competitor's row is
                // updated only after the supersede step has succeeded.
                const auto competitorId = competing.value<std::string>(0);
                const auto competitorAttempts = competing.value<int>(1);
                const auto competitorDefers = competing.value<int>(2);

                // The guard comes first: a row no longer ours must not raise the competitor's counters.
                auto& supersede = m_session->stmt(Stmt::MarkSuperseded);
                supersede.bind(1, request.lastError);
                supersede.bind(2, request.nextAttemptAt);
                supersede.bind(3, std::string_view(request.taskId));
                supersede.bind(4, std::string_view(request.owner));
                supersede.step();
                if (sqlite3_changes(m_session->db()) == 0)
                {
                    return -1;
                }
                auto& counters = m_session->stmt(Stmt::UpdateRetryCounters);
                // The surviving row takes the higher of each counter. If ours had 4 attempts and 0
                // defers and the competitor 1 and 2, it ends with 4 and 2, so merging does not
                // lower the retry history.
                counters.bind(1, std::max(competitorAttempts, request.attempts));
                counters.bind(2, std::max(competitorDefers, request.deferCount));
                counters.bind(3, std::string_view(competitorId));
                counters.step();
                return 1;
            }
        }
        auto& back = m_session->stmt(Stmt::ReturnToPending);
        back.bind(1, request.nextAttemptAt);
        back.bind(2, request.attempts);
        back.bind(3, request.deferCount);
        back.bind(4, request.lastError);
        back.bind(5, std::string_view(request.taskId));
        back.bind(6, std::string_view(request.owner));
        back.step();
        // The owner is part of the binding here as well, so a task that has since been taken over
        // is left alone and reported as -1.
        return sqlite3_changes(m_session->db()) == 0 ? -1 : 0;
    }();
    scope.commit(CommitRule::Windowed);
    return result;
}

// Writes the final state of a claimed task. False means no row matched the id and owner, for
// instance because the claim had passed to someone else, and then nothing was written.
bool SqliteTaskStore::setResult(const std::string& taskId,
                                const std::string& owner,
                                TaskStatus status,
                                std::int32_t attempts,
                                std::int32_t deferCount,
                                const std::optional<std::string>& lastError,
                                std::int64_t endTime)
{
    // Checked before the lock and the write scope, so a wrong status throws without touching the
    // database. Pending and similar states have to go through requeue or claim.
    if (status != TaskStatus::Completed && status != TaskStatus::Failed && status != TaskStatus::DeadLetter)
    {
        throw std::invalid_argument("setResult accepts completed, failed or dead_letter only");
    }
    std::lock_guard lock(m_mutex);
    WriteScope scope(*this);
    auto& update = m_session->stmt(Stmt::SetFinalResult);
    bindStatus(update, 1, status);
    update.bind(2, lastError);
    update.bind(3, attempts);
    update.bind(4, deferCount);
    update.bind(5, endTime);
    update.bind(6, std::string_view(taskId));
    update.bind(7, std::string_view(owner));
    update.step();
    const bool written = sqlite3_changes(m_session->db()) != 0;
    scope.commit(CommitRule::Windowed);
    return written;
}

// Fails the pending tasks of a type in a single statement, with no batch size and no owner, as
// pending rows are not held by anyone. The same error text and end time go to each of them, and
// the number of changed rows is returned.
std::int64_t SqliteTaskStore::failPendingByType(const std::string& taskType,
                                                const std::string& lastError,
                                                std::int64_t endTime)
{
    std::lock_guard lock(m_mutex);
    WriteScope scope(*this);
    auto& update = m_session->stmt(Stmt::FailPendingOfType);
    update.bind(1, std::string_view(lastError));
    update.bind(2, endTime);
    update.bind(3, std::string_view(taskType));
    update.step();
    const std::int64_t changed = sqlite3_changes(m_session->db());
    scope.commit(CommitRule::Windowed);
    return changed;
}

// Reads one page of claimed rows. To go on, pass the last task id of the previous page as
// afterTaskId. An empty owner selects the claims of all owners.
std::vector<ClaimedRow> SqliteTaskStore::claimedRows(const std::string& owner,
                                                     const std::string& afterTaskId,
                                                     std::int32_t limit)
{
    std::lock_guard lock(m_mutex);
    const ReadScope scope(*m_session);
    auto& select = m_session->stmt(owner.empty() ? Stmt::SelectClaimedAll : Stmt::SelectClaimedByOwner);
    // The statement for all owners has one parameter fewer, so the positions shift: with an owner
    // they are 1, 2 and 3, without one the task id is 1 and the limit 2.
    int index = 1;
    if (!owner.empty())
    {
        select.bind(index++, std::string_view(owner));
    }
    select.bind(index++, std::string_view(afterTaskId));
    select.bind(index, pageLimit(limit));
    std::vector<ClaimedRow> rows;
    while (select.step() == SQLITE_ROW)
    {
        rows.push_back(readClaimedRow(select));
    }
    return rows;
}

} // namespace job_registry::storage
