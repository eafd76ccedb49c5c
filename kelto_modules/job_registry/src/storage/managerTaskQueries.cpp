// The store's manager task reads: by id, by agent and type, listings and summaries.
#include <job_registry/sqliteTaskStore.hpp>

#include <sqlite3.h>

#include "rowCodec.hpp"
#include "storeScopes.hpp"

namespace job_registry::storage
{

// Looks up one task by id and returns empty when there is none. Like the other reads here, it
// takes the mutex before asking the session for a statement, because statements are handed out by
// reference and a second thread could otherwise rebind or step the same one.
std::optional<ManagerTask> SqliteTaskStore::getManagerTask(const std::string& taskId)
{
    std::lock_guard lock(m_mutex);
    const ReadScope scope(*m_session);
    auto& select = m_session->stmt(Stmt::SelectManagerTask);
    select.bind(1, std::string_view(taskId));
    std::optional<ManagerTask> task;
    if (select.step() == SQLITE_ROW)
    {
        task = readManagerTask(select);
    }
    return task;
}

// Reads at most one row and leaves it to the statement to choose which task is the latest. It
// shares readManagerTask with the lookup by id, so both statements must return the same columns in
// the same order.
std::optional<ManagerTask> SqliteTaskStore::getManagerTaskByAgent(const std::string& agentId,
                                                                  const std::string& taskType)
{
    std::lock_guard lock(m_mutex);
    const ReadScope scope(*m_session);
    auto& select = m_session->stmt(Stmt::SelectLatestManagerTaskForAgent);
    select.bind(1, std::string_view(agentId));
    select.bind(2, std::string_view(taskType));
    std::optional<ManagerTask> task;
    if (select.step() == SQLITE_ROW)
    {
        task = readManagerTask(select);
    }
    return task;
}

// Returns one page of summaries, resumed by passing the last task id already seen. An empty result
// means nothing follows it.
std::vector<ManagerTaskSummary> SqliteTaskStore::listManagerTasks(const std::string& taskType,
                                                                  const std::optional<TaskStatus>& status,
                                                                  const std::string& afterTaskId,
                                                                  std::int32_t limit)
{
    std::lock_guard lock(m_mutex);
    const ReadScope scope(*m_session);
    auto& select = m_session->stmt(status ? Stmt::ListByTypeAndStatus : Stmt::ListByType);
    // Counted up because the status parameter is there only in the filtered statement: the task id
    // is bound at 3 with a status and at 2 without.
    int index = 1;
    select.bind(index++, std::string_view(taskType));
    if (status)
    {
        bindStatus(select, index++, *status);
    }
    select.bind(index++, std::string_view(afterTaskId));
    // A limit of zero or less gives the default page size, and a large one is cut, so a short page
    // does not prove the end when more rows were asked for than pageLimit allows.
    select.bind(index, pageLimit(limit));
    std::vector<ManagerTaskSummary> summaries;
    while (select.step() == SQLITE_ROW)
    {
        // Filled by position, so the column order of both listing statements has to match the
        // fields of ManagerTaskSummary.
        summaries.push_back(ManagerTaskSummary {select.value<std::string>(0),
                                                optionalText(select, 1),
                                                statusColumn(select, 2),
                                                select.value<std::int64_t>(3),
                                                optionalText(select, 4)});
    }
    return summaries;
}

// Gives 0 both for an unknown type and for a type without tasks in that status.
std::int64_t SqliteTaskStore::countManagerTasks(const std::string& taskType, TaskStatus status)
{
    std::lock_guard lock(m_mutex);
    const ReadScope scope(*m_session);
    auto& count = m_session->stmt(Stmt::CountByTypeAndStatus);
    count.bind(1, std::string_view(taskType));
    bindStatus(count, 2, status);
    const auto value = singleCount(count);
    return value;
}

// Returns one entry per row, pairing a task type with the 64-bit number in the second column.
// There is no page limit.
std::vector<DueType> SqliteTaskStore::pendingTypes()
{
    std::lock_guard lock(m_mutex);
    const ReadScope scope(*m_session);
    auto& select = m_session->stmt(Stmt::SelectPendingTypes);
    std::vector<DueType> types;
    while (select.step() == SQLITE_ROW)
    {
        types.push_back(DueType {select.value<std::string>(0), select.value<std::int64_t>(1)});
    }
    return types;
}

// Scheduler::computeNextWake uses this to wake in time for the next attempt. Empty means no such
// time exists, and the wait is then set by the other candidates.
std::optional<std::int64_t> SqliteTaskStore::minPendingNextAttemptAt()
{
    std::lock_guard lock(m_mutex);
    const ReadScope scope(*m_session);
    const auto value = singleOptionalInt64(m_session->stmt(Stmt::SelectMinPendingNextAttempt));
    return value;
}

std::vector<std::string> SqliteTaskStore::distinctPendingTaskTypes()
{
    std::lock_guard lock(m_mutex);
    const ReadScope scope(*m_session);
    auto& select = m_session->stmt(Stmt::SelectDistinctPendingTypes);
    std::vector<std::string> types;
    while (select.step() == SQLITE_ROW)
    {
        types.push_back(select.value<std::string>(0));
    }
    return types;
}

} // namespace job_registry::storage
