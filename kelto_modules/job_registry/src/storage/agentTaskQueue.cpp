// The store's agent tasks: creation by content id, polls, expiry and deletion.
#include <job_registry/sqliteTaskStore.hpp>

#include <algorithm>

#include <sqlite3.h>

#include "rowCodec.hpp"
#include "storeScopes.hpp"

namespace job_registry::storage
{
namespace
{
// Stands in for a poll limit below 1. Larger limits are used as given, with no ceiling.
constexpr int DEFAULT_POLL_LIMIT = 100;
} // namespace

bool SqliteTaskStore::createAgentTask(const AgentTask& task)
{
    // The batch gives one answer per task, so a batch of one always has a front element.
    return createAgentTasks({task}).front();
}

// The id derives from a part of the content: the row under it may be this task sent again or another one.
bool SqliteTaskStore::holdsSameTask(const AgentTask& task)
{
    // Takes no lock of its own: it runs inside createAgentTasks, which holds the mutex and the
    // write scope, so the row cannot change between the failed insert and this read.
    auto& select = m_session->stmt(Stmt::SelectAgentTaskContent);
    select.bind(1, std::string_view(task.taskId));
    // The step has to come first, as the columns can be read only once there is a row. A task with
    // the same id but, say, another payload gives false, and so does a missing row.
    return select.step() == SQLITE_ROW && select.value<std::string>(0) == task.agentId
           && select.value<std::string>(1) == task.taskType && select.value<std::string>(2) == task.payload
           && select.value<std::int64_t>(3) == task.createTime;
}

// Stores the whole batch in one write scope and answers in input order. True means the task is in
// the store, either new or already there with the same content. False means its id belongs to
// different content and it was not stored. A task listed twice in one batch gets true both times.
std::vector<bool> SqliteTaskStore::createAgentTasks(const std::vector<AgentTask>& tasks)
{
    std::vector<bool> stored;
    stored.reserve(tasks.size());
    std::lock_guard lock(m_mutex);
    WriteScope scope(*this);
    for (const auto& task : tasks)
    {
        auto& insert = m_session->stmt(Stmt::InsertAgentTask);
        insert.bind(1, std::string_view(task.taskId));
        insert.bind(2, std::string_view(task.agentId));
        insert.bind(3, std::string_view(task.taskType));
        insert.bind(4, std::string_view(task.payload));
        insert.bind(5, task.createTime);
        try
        {
            insert.step();
        }
        catch (const SQLite3Wrapper::Sqlite3Error&)
        {
            // Must be asked before any other statement runs, because SQLite keeps only the latest
            // error code of the connection. Any other error leaves before the commit.
            if (!isDuplicateKey(m_session->db()))
            {
                throw;
            }
            stored.push_back(holdsSameTask(task));
            continue;
        }
        stored.push_back(true);
    }
    scope.commit(CommitRule::Immediate);
    return stored;
}

// Reads the agent's pending tasks and marks them delivered under one lock and one write scope, so
// a second poll cannot come between the read and the marks.
std::vector<AgentTask> SqliteTaskStore::takePendingAgentTasks(const std::string& agentId, int limit)
{
    std::lock_guard lock(m_mutex);
    WriteScope scope(*this);
    std::vector<AgentTask> tasks;
    auto& select = m_session->stmt(Stmt::SelectPendingAgentTasks);
    select.bind(1, std::string_view(agentId));
    select.bind(2, limit < 1 ? DEFAULT_POLL_LIMIT : limit);
    while (select.step() == SQLITE_ROW)
    {
        // The agent id comes from the argument since the row's four columns do not include it.
        tasks.push_back(AgentTask {select.value<std::string>(0),
                                   agentId,
                                   select.value<std::string>(1),
                                   select.value<std::string>(2),
                                   select.value<std::int64_t>(3)});
    }
    if (!tasks.empty())
    {
        const auto now = portald::common::epochSeconds(m_wallClock());
        auto& mark = m_session->stmt(Stmt::MarkAgentTaskDelivered);
        for (const auto& task : tasks)
        {
            // The same statement is used for each task, and SQLite refuses new bindings on a
            // statement that was stepped and not reset.
            mark.reset();
            mark.bind(1, now);
            mark.bind(2, std::string_view(task.taskId));
            mark.step();
        }
    }
    scope.commit(CommitRule::Windowed);
    return tasks;
}

// Expires one batch and returns how many rows changed. Scheduler::deleteInBatches compares that
// number with its batch size to know when to end. A batch below 1 is raised to 1.
std::int64_t SqliteTaskStore::expireAgentTasks(std::int64_t cutoff, int batch)
{
    std::lock_guard lock(m_mutex);
    WriteScope scope(*this);
    auto& expire = m_session->stmt(Stmt::ExpireAgentTasks);
    expire.bind(1, cutoff);
    expire.bind(2, std::max(batch, 1));
    expire.step();
    // Read right after the step, since the count belongs to the latest row-changing statement on
    // the connection.
    const std::int64_t changed = sqlite3_changes(m_session->db());
    scope.commit(CommitRule::Windowed);
    return changed;
}

std::int64_t SqliteTaskStore::deleteOldAgentTasks(std::int64_t cutoff, int batch)
{
    std::lock_guard lock(m_mutex);
    WriteScope scope(*this);
    auto& remove = m_session->stmt(Stmt::DeleteOldAgentTasks);
    // The statement takes the cutoff in two places, so both parameters must get the same value.
    remove.bind(1, cutoff);
    remove.bind(2, cutoff);
    remove.bind(3, std::max(batch, 1));
    remove.step();
    const std::int64_t deleted = sqlite3_changes(m_session->db());
    scope.commit(CommitRule::Windowed);
    return deleted;
}

} // namespace job_registry::storage
