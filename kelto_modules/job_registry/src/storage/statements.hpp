// Stmt, every SQL statement the tasks store reads or writes with.
#pragma once

#include <cstddef>
#include <string_view>

namespace job_registry::storage
{

// Every SQL text with which the store reads or writes its tables.
enum class Stmt : int
{
    InsertAgentTask = 0,
    SelectPendingAgentTasks = 1,
    MarkAgentTaskDelivered = 2,
    ExpireAgentTasks = 3,
    DeleteOldAgentTasks = 4,
    FindCoalesceTarget = 5,
    CountPendingOfType = 6,
    InsertManagerTask = 7,
    SelectClaimCandidate = 8,
    MarkClaimed = 9,
    FindCompetingPending = 10,
    UpdateRetryCounters = 11,
    MarkSuperseded = 12,
    ReturnToPending = 13,
    SetFinalResult = 14,
    SelectManagerTask = 15,
    SelectLatestManagerTaskForAgent = 16,
    SelectPendingTypes = 17,
    SelectMinPendingNextAttempt = 18,
    SelectClaimedByOwner = 19,
    SelectClaimedAll = 20,
    ListByType = 21,
    ListByTypeAndStatus = 22,
    CountByTypeAndStatus = 23,
    SelectDistinctPendingTypes = 24,
    FailPendingOfType = 25,
    DeleteRetiredBefore = 26,
    DeleteDeadLetterBefore = 27,
    SelectScheduleIds = 28,
    TrimScheduleHistory = 29,
    CountManagerTasks = 30,
    DeleteOldestRetired = 31,
    SelectSchedule = 32,
    InsertSchedule = 33,
    UpdateSchedule = 34,
    SetScheduleNextRun = 35,
    SelectDueSchedules = 36,
    SelectActiveScheduleRun = 37,
    SelectMinScheduleNextRun = 38,
    SelectMetadata = 39,
    UpsertMetadata = 40,
    SelectAgentTaskContent = 41,
};

inline constexpr std::size_t STMT_COUNT = 42;

// Throws std::out_of_range for a value outside the table.
std::string_view statementText(Stmt statement);

} // namespace job_registry::storage
