// The SQL texts of the store's statements, in the order of their enumeration.
#include "statements.hpp"

#include <array>
#include <stdexcept>
#include <string>
#include <utility>

namespace job_registry::storage
{
namespace
{
// The three writes that retire or return a claimed row also name the claim they act for, so a reclaim racing a
// worker's result cannot rewrite a finished row or another worker's claim.
constexpr std::array<std::pair<Stmt, std::string_view>, STMT_COUNT> TEXTS {{
    {Stmt::InsertAgentTask, "INSERT INTO TASKS (TASK_ID, AGENT_ID, TASK_TYPE, PAYLOAD, CREATE_TIME, STATUS) VALUES (?, ?, ?, ?, ?, 'pending');"},
    {Stmt::SelectPendingAgentTasks, "SELECT TASK_ID, TASK_TYPE, PAYLOAD, CREATE_TIME FROM TASKS WHERE AGENT_ID = ? AND STATUS = 'pending' ORDER BY CREATE_TIME ASC LIMIT ?;"},
    {Stmt::MarkAgentTaskDelivered, "UPDATE TASKS SET STATUS = 'delivered', DELIVERY_TIME = ? WHERE TASK_ID = ?;"},
    {Stmt::ExpireAgentTasks, "UPDATE TASKS SET STATUS = 'expired' WHERE rowid IN (SELECT rowid FROM TASKS WHERE STATUS = 'pending' AND CREATE_TIME < ? LIMIT ?);"},
    {Stmt::DeleteOldAgentTasks, "DELETE FROM TASKS WHERE rowid IN (SELECT rowid FROM TASKS WHERE STATUS = 'expired' AND CREATE_TIME < ? UNION ALL SELECT rowid FROM TASKS WHERE STATUS = 'delivered' AND DELIVERY_TIME < ? LIMIT ?);"},
    {Stmt::FindCoalesceTarget, "SELECT TASK_ID FROM MANAGER_TASKS WHERE AGENT_ID = ? AND TASK_TYPE = ? AND STATUS = 'pending' LIMIT 1;"},
    {Stmt::CountPendingOfType, "SELECT COUNT(*) FROM MANAGER_TASKS WHERE TASK_TYPE = ? AND STATUS = 'pending';"},
    {Stmt::InsertManagerTask, "INSERT INTO MANAGER_TASKS (TASK_ID, TASK_TYPE, PAYLOAD, CREATE_TIME, AGENT_ID, STATUS, NEXT_ATTEMPT_AT, SCHEDULE_ID, SCHEDULED_RUN_AT) VALUES (?, ?, ?, ?, ?, 'pending', ?, ?, ?);"},
    {Stmt::SelectClaimCandidate, "SELECT TASK_ID, TASK_TYPE, AGENT_ID, PAYLOAD, ATTEMPTS, DEFER_COUNT FROM MANAGER_TASKS WHERE TASK_TYPE = ? AND STATUS = 'pending' AND NEXT_ATTEMPT_AT <= ? ORDER BY NEXT_ATTEMPT_AT LIMIT 1;"},
    {Stmt::MarkClaimed, "UPDATE MANAGER_TASKS SET STATUS = 'claimed', OWNER = ?, CLAIM_TIME = ? WHERE TASK_ID = ?;"},
    {Stmt::FindCompetingPending, "SELECT TASK_ID, ATTEMPTS, DEFER_COUNT FROM MANAGER_TASKS WHERE AGENT_ID = ? AND TASK_TYPE = ? AND STATUS = 'pending' AND TASK_ID <> ? LIMIT 1;"},
    {Stmt::UpdateRetryCounters, "UPDATE MANAGER_TASKS SET ATTEMPTS = ?, DEFER_COUNT = ? WHERE TASK_ID = ?;"},
    {Stmt::MarkSuperseded, "UPDATE MANAGER_TASKS SET STATUS = 'superseded', LAST_ERROR = ?, OWNER = NULL, CLAIM_TIME = NULL, END_TIME = ? WHERE TASK_ID = ? AND STATUS = 'claimed' AND COALESCE(OWNER, '') = ?;"},
    {Stmt::ReturnToPending, "UPDATE MANAGER_TASKS SET STATUS = 'pending', NEXT_ATTEMPT_AT = ?, ATTEMPTS = ?, DEFER_COUNT = ?, LAST_ERROR = ?, OWNER = NULL, CLAIM_TIME = NULL, END_TIME = NULL WHERE TASK_ID = ? AND STATUS = 'claimed' AND COALESCE(OWNER, '') = ?;"},
    {Stmt::SetFinalResult, "UPDATE MANAGER_TASKS SET STATUS = ?, LAST_ERROR = ?, ATTEMPTS = ?, DEFER_COUNT = ?, OWNER = NULL, CLAIM_TIME = NULL, END_TIME = ? WHERE TASK_ID = ? AND STATUS = 'claimed' AND COALESCE(OWNER, '') = ?;"},
    {Stmt::SelectManagerTask, "SELECT TASK_ID, TASK_TYPE, AGENT_ID, PAYLOAD, CREATE_TIME, STATUS, OWNER, CLAIM_TIME, ATTEMPTS, DEFER_COUNT, LAST_ERROR, NEXT_ATTEMPT_AT, SCHEDULE_ID, SCHEDULED_RUN_AT, END_TIME FROM MANAGER_TASKS WHERE TASK_ID = ?;"},
    {Stmt::SelectLatestManagerTaskForAgent, "SELECT TASK_ID, TASK_TYPE, AGENT_ID, PAYLOAD, CREATE_TIME, STATUS, OWNER, CLAIM_TIME, ATTEMPTS, DEFER_COUNT, LAST_ERROR, NEXT_ATTEMPT_AT, SCHEDULE_ID, SCHEDULED_RUN_AT, END_TIME FROM MANAGER_TASKS WHERE AGENT_ID = ? AND TASK_TYPE = ? ORDER BY CREATE_TIME DESC LIMIT 1;"},
    {Stmt::SelectPendingTypes, "SELECT TASK_TYPE, MIN(NEXT_ATTEMPT_AT) FROM MANAGER_TASKS WHERE STATUS = 'pending' GROUP BY TASK_TYPE;"},
    {Stmt::SelectMinPendingNextAttempt, "SELECT MIN(NEXT_ATTEMPT_AT) FROM MANAGER_TASKS WHERE STATUS = 'pending';"},
    {Stmt::SelectClaimedByOwner, "SELECT TASK_ID, TASK_TYPE, AGENT_ID, OWNER, CLAIM_TIME, ATTEMPTS, DEFER_COUNT FROM MANAGER_TASKS WHERE STATUS = 'claimed' AND OWNER = ? AND TASK_ID > ? ORDER BY TASK_ID LIMIT ?;"},
    {Stmt::SelectClaimedAll, "SELECT TASK_ID, TASK_TYPE, AGENT_ID, OWNER, CLAIM_TIME, ATTEMPTS, DEFER_COUNT FROM MANAGER_TASKS WHERE STATUS = 'claimed' AND TASK_ID > ? ORDER BY TASK_ID LIMIT ?;"},
    {Stmt::ListByType, "SELECT TASK_ID, AGENT_ID, STATUS, CREATE_TIME, LAST_ERROR FROM MANAGER_TASKS WHERE TASK_TYPE = ? AND TASK_ID > ? ORDER BY TASK_ID LIMIT ?;"},
    {Stmt::ListByTypeAndStatus, "SELECT TASK_ID, AGENT_ID, STATUS, CREATE_TIME, LAST_ERROR FROM MANAGER_TASKS WHERE TASK_TYPE = ? AND STATUS = ? AND TASK_ID > ? ORDER BY TASK_ID LIMIT ?;"},
    {Stmt::CountByTypeAndStatus, "SELECT COUNT(*) FROM MANAGER_TASKS WHERE TASK_TYPE = ? AND STATUS = ?;"},
    {Stmt::SelectDistinctPendingTypes, "SELECT DISTINCT TASK_TYPE FROM MANAGER_TASKS WHERE STATUS = 'pending';"},
    {Stmt::FailPendingOfType, "UPDATE MANAGER_TASKS SET STATUS = 'failed', LAST_ERROR = ?, OWNER = NULL, CLAIM_TIME = NULL, END_TIME = ? WHERE TASK_TYPE = ? AND STATUS = 'pending';"},
    {Stmt::DeleteRetiredBefore, "DELETE FROM MANAGER_TASKS WHERE STATUS IN ('completed', 'failed', 'superseded') AND END_TIME < ?;"},
    {Stmt::DeleteDeadLetterBefore, "DELETE FROM MANAGER_TASKS WHERE STATUS = 'dead_letter' AND END_TIME < ?;"},
    {Stmt::SelectScheduleIds, "SELECT DISTINCT SCHEDULE_ID FROM MANAGER_TASKS WHERE SCHEDULE_ID IS NOT NULL;"},
    {Stmt::TrimScheduleHistory, "DELETE FROM MANAGER_TASKS WHERE SCHEDULE_ID = ? AND STATUS IN ('completed', 'failed', 'superseded') AND TASK_ID NOT IN (SELECT TASK_ID FROM MANAGER_TASKS WHERE SCHEDULE_ID = ? AND STATUS IN ('completed', 'failed', 'superseded') ORDER BY SCHEDULED_RUN_AT DESC, TASK_ID DESC LIMIT ?);"},
    {Stmt::CountManagerTasks, "SELECT COUNT(*) FROM MANAGER_TASKS;"},
    {Stmt::DeleteOldestRetired, "DELETE FROM MANAGER_TASKS WHERE TASK_ID IN (SELECT TASK_ID FROM MANAGER_TASKS WHERE STATUS IN ('completed', 'superseded', 'failed', 'dead_letter') ORDER BY CASE STATUS WHEN 'completed' THEN 0 WHEN 'superseded' THEN 1 WHEN 'failed' THEN 2 ELSE 3 END, END_TIME, TASK_ID LIMIT ?);"},
    {Stmt::SelectSchedule, "SELECT SCHEDULE_ID, NEXT_RUN_AT, ENABLED FROM MANAGER_TASK_SCHEDULES WHERE SCHEDULE_ID = ?;"},
    {Stmt::InsertSchedule, "INSERT INTO MANAGER_TASK_SCHEDULES (SCHEDULE_ID, NEXT_RUN_AT, ENABLED) VALUES (?, ?, ?);"},
    {Stmt::UpdateSchedule, "UPDATE MANAGER_TASK_SCHEDULES SET NEXT_RUN_AT = ?, ENABLED = ? WHERE SCHEDULE_ID = ?;"},
    {Stmt::SetScheduleNextRun, "UPDATE MANAGER_TASK_SCHEDULES SET NEXT_RUN_AT = ? WHERE SCHEDULE_ID = ?;"},
    {Stmt::SelectDueSchedules, "SELECT SCHEDULE_ID, NEXT_RUN_AT FROM MANAGER_TASK_SCHEDULES WHERE ENABLED = 1 AND NEXT_RUN_AT <= ? ORDER BY NEXT_RUN_AT;"},
    {Stmt::SelectActiveScheduleRun, "SELECT 1 FROM MANAGER_TASKS WHERE SCHEDULE_ID = ? AND STATUS IN ('pending', 'claimed') LIMIT 1;"},
    {Stmt::SelectMinScheduleNextRun, "SELECT MIN(NEXT_RUN_AT) FROM MANAGER_TASK_SCHEDULES WHERE ENABLED = 1;"},
    {Stmt::SelectMetadata, "SELECT value FROM metadata WHERE key = ?;"},
    {Stmt::UpsertMetadata, "INSERT INTO metadata (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value;"},
    {Stmt::SelectAgentTaskContent, "SELECT AGENT_ID, TASK_TYPE, PAYLOAD, CREATE_TIME FROM TASKS WHERE TASK_ID = ?;"},
}};

// Maps each statement value to its SQL text by position, with the order checked at compile time.
// The session asks for a text by value, prepares it once and keeps it in a slot with the same
// index. Callers bind by the order of the question marks and read by the order of the selected
// columns, so changing either in a text means changing the code that uses it. The claimed-row and
// type listings page by key: the caller passes the last TASK_ID it saw and gets the rows after it.
constexpr bool inOrder()
{
    for (std::size_t index = 0; index < TEXTS.size(); ++index)
    {
        // The row's own value must equal its position, for example SelectSchedule is 32 and has to
        // be the thirty-third row. Two swapped rows fail at the first one out of place. Only the
        // position is compared: a text paired with the wrong name, or one with a different number
        // of parameters, passes this check.
        if (static_cast<std::size_t>(TEXTS[index].first) != index)
        {
            return false;
        }
    }
    return true;
}
// Stops the build when a row is missing or misplaced, since statementText indexes without
// searching. To add a statement, append the enumerator, raise STMT_COUNT and add the row. If the
// count goes to 43 without a new row, the last element is zero-filled, its value 0 differs from
// index 42 and the assertion fails. An enumerator added without raising the count is not noticed
// here; it reaches the range check in statementText when first used.
static_assert(inOrder(), "statement texts follow the enumeration");
} // namespace

// Turns the value into an index directly, which holds because the enumeration starts at 0 and has
// no gaps. The session calls this before it touches its own arrays, which have the same STMT_COUNT
// size, so the range check here covers those as well.
std::string_view statementText(Stmt statement)
{
    const auto index = static_cast<std::size_t>(statement);
    // An enum can hold a number that names no enumerator, for example through a cast. A negative
    // one becomes a very large std::size_t, so this single comparison rejects both ends of the
    // range.
    if (index >= TEXTS.size())
    {
        throw std::out_of_range("no task store statement " + std::to_string(index));
    }
    // The view points into a string literal, which lives as long as the program, so callers may
    // keep it without copying.
    return TEXTS[index].second;
}

} // namespace job_registry::storage
