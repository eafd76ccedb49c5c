// The store's row codec: statement columns read into task records, page limits.
#include "rowCodec.hpp"

#include <algorithm>

#include <sqlite3.h>

namespace job_registry::storage
{
namespace
{
// pageLimit uses this when the caller names no usable limit.
constexpr std::int32_t DEFAULT_PAGE = 100;
constexpr std::int32_t MAX_PAGE = 1000;
} // namespace

// Turns any requested limit into 1 to 1000: 0 and -5 give 100, 250 stays 250, and 5000 becomes
// 1000.
std::int32_t pageLimit(std::int32_t limit)
{
    return limit <= 0 ? DEFAULT_PAGE : std::min(limit, MAX_PAGE);
}

// Tells a taken key from other failures. The extended code is needed because the plain constraint
// code also covers NOT NULL and CHECK violations. Call it straight after the failed step, before
// another call on the connection replaces the code.
bool isDuplicateKey(sqlite3* db)
{
    const auto code = sqlite3_extended_errcode(db);
    return code == SQLITE_CONSTRAINT_PRIMARYKEY || code == SQLITE_CONSTRAINT_UNIQUE;
}

// Keeps NULL apart from an empty string, which comes back as a present but empty value.
std::optional<std::string> optionalText(const Statement& statement, int column)
{
    if (statement.isNull(column))
    {
        return std::nullopt;
    }
    return statement.value<std::string>(column);
}

std::optional<std::int64_t> optionalInt64(const Statement& statement, int column)
{
    if (statement.isNull(column))
    {
        return std::nullopt;
    }
    return statement.value<std::int64_t>(column);
}

TaskStatus statusColumn(const Statement& statement, int column)
{
    // Text that names no known status is read as Pending rather than reported as an error.
    return taskStatusFromString(statement.value<std::string>(column)).value_or(TaskStatus::Pending);
}

void bindStatus(Statement& statement, int index, TaskStatus status)
{
    statement.bind(index, toString(status));
}

void bindOptional(Statement& statement, int index, const std::optional<std::int64_t>& value)
{
    if (value)
    {
        statement.bind(index, *value);
    }
    else
    {
        // The missing number is passed as an empty optional string, the same form that absent text
        // values take in the store's other bindings.
        statement.bind(index, std::optional<std::string> {});
    }
}

void bindBool(Statement& statement, int index, bool value)
{
    // SQLite has no boolean storage class, so the flag is kept as 1 or 0.
    statement.bind(index, value ? 1 : 0);
}

// Reads by fixed position, so every statement passed here must select these fifteen columns in
// this order. Columns that may be NULL go through the optional readers.
ManagerTask readManagerTask(const Statement& row)
{
    ManagerTask task;
    task.taskId = row.value<std::string>(0);
    task.taskType = row.value<std::string>(1);
    task.agentId = optionalText(row, 2);
    task.payload = row.value<std::string>(3);
    task.createTime = row.value<std::int64_t>(4);
    task.status = statusColumn(row, 5);
    task.owner = optionalText(row, 6);
    task.claimTime = optionalInt64(row, 7);
    task.attempts = row.value<int>(8);
    task.deferCount = row.value<int>(9);
    task.lastError = optionalText(row, 10);
    task.nextAttemptAt = row.value<std::int64_t>(11);
    task.scheduleId = optionalText(row, 12);
    task.scheduledRunAt = optionalInt64(row, 13);
    task.endTime = optionalInt64(row, 14);
    return task;
}

// The values fill ClaimedRow in the order its fields are declared, so reordering either the fields
// or the select list would mix them up.
ClaimedRow readClaimedRow(const Statement& row)
{
    return ClaimedRow {row.value<std::string>(0),
                       row.value<std::string>(1),
                       optionalText(row, 2),
                       row.value<std::string>(3),
                       row.value<std::int64_t>(4),
                       row.value<int>(5),
                       row.value<int>(6)};
}

// No row and a row holding NULL both give an empty result. The second case is what an SQL
// aggregate such as MIN returns over no rows.
std::optional<std::int64_t> singleOptionalInt64(Statement& statement)
{
    if (statement.step() != SQLITE_ROW)
    {
        return std::nullopt;
    }
    return optionalInt64(statement, 0);
}

// Steps the statement itself, so the caller only binds its parameters first. Without a row the
// count is 0.
std::int64_t singleCount(Statement& statement)
{
    return statement.step() == SQLITE_ROW ? statement.value<std::int64_t>(0) : 0;
}

} // namespace job_registry::storage
