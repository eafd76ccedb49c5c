// The store's schedule rows and retention: upserts, due schedules, the age and row rules.
#include <job_registry/sqliteTaskStore.hpp>

#include <algorithm>
#include <limits>

#include <sqlite3.h>

#include "rowCodec.hpp"
#include "storeScopes.hpp"

namespace job_registry::storage
{

// Keeps the schedule rows and trims the task table, with each call a single locked unit. A method
// takes the store mutex first and then opens its read or write scope, so the scope ends, and any
// undo runs, before the mutex is released. Upserts commit at once and carry earlier batched writes
// with them, while moved run times and retention wait for the commit window. An upsert reads the
// old row first, because its result tells the caller whether the schedule is new (empty) or what
// it held before.
std::optional<ScheduleRow> SqliteTaskStore::upsertSchedule(const std::string& scheduleId,
                                                           std::int64_t nextRunAt,
                                                           bool enabled)
{
    std::lock_guard lock(m_mutex);
    WriteScope scope(*this);
    std::optional<ScheduleRow> previous;
    auto& select = m_session->stmt(Stmt::SelectSchedule);
    select.bind(1, std::string_view(scheduleId));
    if (select.step() == SQLITE_ROW)
    {
        previous = ScheduleRow {select.value<std::string>(0), select.value<std::int64_t>(1), select.value<int>(2) != 0};
    }
    select.reset();
    if (previous)
    {
        auto& update = m_session->stmt(Stmt::UpdateSchedule);
        update.bind(1, nextRunAt);
        bindBool(update, 2, enabled);
        update.bind(3, std::string_view(scheduleId));
        update.step();
    }
    else
    {
        auto& insert = m_session->stmt(Stmt::InsertSchedule);
        insert.bind(1, std::string_view(scheduleId));
        insert.bind(2, nextRunAt);
        bindBool(insert, 3, enabled);
        insert.step();
    }
    scope.commit(CommitRule::Immediate);
    return previous;
}

// Updates an existing row only: an unknown id matches nothing and passes without an error or a new
// row.
void SqliteTaskStore::setScheduleNextRun(const std::string& scheduleId, std::int64_t nextRunAt)
{
    std::lock_guard lock(m_mutex);
    WriteScope scope(*this);
    auto& update = m_session->stmt(Stmt::SetScheduleNextRun);
    update.bind(1, nextRunAt);
    update.bind(2, std::string_view(scheduleId));
    update.step();
    scope.commit(CommitRule::Windowed);
}

std::vector<ScheduleRow> SqliteTaskStore::dueSchedules(std::int64_t now)
{
    std::lock_guard lock(m_mutex);
    const ReadScope scope(*m_session);
    auto& select = m_session->stmt(Stmt::SelectDueSchedules);
    select.bind(1, now);
    std::vector<ScheduleRow> due;
    while (select.step() == SQLITE_ROW)
    {
        // The query filters on ENABLED = 1 and does not select that column, so the flag is filled
        // in as true. Rows come earliest first, and a run time equal to now already counts as due.
        due.push_back(ScheduleRow {select.value<std::string>(0), select.value<std::int64_t>(1), true});
    }
    return due;
}

bool SqliteTaskStore::scheduleHasActiveRun(const std::string& scheduleId)
{
    std::lock_guard lock(m_mutex);
    const ReadScope scope(*m_session);
    auto& select = m_session->stmt(Stmt::SelectActiveScheduleRun);
    select.bind(1, std::string_view(scheduleId));
    // One row is enough to answer, so the query stops at the first pending or claimed task. A task
    // returned to pending for a retry therefore still counts as active.
    const bool active = select.step() == SQLITE_ROW;
    return active;
}

std::optional<std::int64_t> SqliteTaskStore::minScheduleNextRun()
{
    std::lock_guard lock(m_mutex);
    const ReadScope scope(*m_session);
    // MIN yields one row even when no schedule is enabled, and that row holds NULL rather than a
    // time, hence the optional.
    const auto value = singleOptionalInt64(m_session->stmt(Stmt::SelectMinScheduleNextRun));
    return value;
}

// Applies the rules in a fixed order: age, then history per schedule, then the row cap. The cap
// comes last so that it removes only what the other two left over. All deletes share one write
// scope, so an exception in a later rule undoes the earlier ones too.
RetentionCounts SqliteTaskStore::applyRetention(const RetentionRules& rules)
{
    std::lock_guard lock(m_mutex);
    WriteScope scope(*this);
    RetentionCounts counts;
    const auto deleteBefore = [&](Stmt statement, std::int64_t before)
    {
        auto& remove = m_session->stmt(statement);
        remove.bind(1, before);
        remove.step();
        // sqlite3_changes reports the latest completed write only, so it is read right after the
        // step. It is added up because both age rules use this counter.
        counts.deletedByAge += sqlite3_changes(m_session->db());
    };
    if (rules.finishedBefore)
    {
        deleteBefore(Stmt::DeleteRetiredBefore, *rules.finishedBefore);
    }
    if (rules.deadLetterBefore)
    {
        deleteBefore(Stmt::DeleteDeadLetterBefore, *rules.deadLetterBefore);
    }
    if (rules.historyPerSchedule != 0)
    {
        // The ids are collected before any delete, since trimming changes the same table this
        // query is walking.
        std::vector<std::string> scheduleIds;
        auto& ids = m_session->stmt(Stmt::SelectScheduleIds);
        while (ids.step() == SQLITE_ROW)
        {
            scheduleIds.push_back(ids.value<std::string>(0));
        }
        ids.reset();
        auto& trim = m_session->stmt(Stmt::TrimScheduleHistory);
        for (const auto& id : scheduleIds)
        {
            trim.reset();
            trim.bind(1, std::string_view(id));
            // The id is bound twice: once for the rows to delete and once for the inner query that
            // picks the newest to keep. With a limit of 3 and five finished runs, the two oldest
            // go; pending, claimed and dead-letter rows are neither counted nor removed.
            trim.bind(2, std::string_view(id));
            trim.bind(3, rules.historyPerSchedule);
            trim.step();
            counts.deletedByHistory += sqlite3_changes(m_session->db());
        }
    }
    auto rows = singleCount(m_session->stmt(Stmt::CountManagerTasks));
    if (rules.maxRows != 0 && rows > rules.maxRows)
    {
        auto& cap = m_session->stmt(Stmt::DeleteOldestRetired);
        // The limit is bound as an int, so a larger excess is clamped and the rest stays for a
        // later call. With 1200 rows and a cap of 1000 the limit is 200; if only 150 rows are
        // finished, 150 go and rowsLeft is 1050, because pending and claimed rows are never taken.
        const auto excess = std::min<std::int64_t>(rows - rules.maxRows, std::numeric_limits<std::int32_t>::max());
        cap.bind(1, static_cast<int>(excess));
        cap.step();
        counts.deletedByCap = sqlite3_changes(m_session->db());
        rows -= counts.deletedByCap;
    }
    counts.rowsLeft = rows;
    scope.commit(CommitRule::Windowed);
    return counts;
}

} // namespace job_registry::storage
