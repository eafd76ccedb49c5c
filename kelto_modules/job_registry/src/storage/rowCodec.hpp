// The store's values moved between statement parameters and columns and task records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <job_registry/iTaskStore.hpp>
#include <sqlite3_wrapper/sqlite3Wrapper.hpp>

struct sqlite3;

// How the store moves values between statement parameters and columns and the task records.
namespace job_registry::storage
{

using SQLite3Wrapper::Statement;

// 100 when the limit is 0 or below, at most 1000.
std::int32_t pageLimit(std::int32_t limit);

// The failed step met an existing key.
bool isDuplicateKey(sqlite3* db);

std::optional<std::string> optionalText(const Statement& statement, int column);

std::optional<std::int64_t> optionalInt64(const Statement& statement, int column);

TaskStatus statusColumn(const Statement& statement, int column);

void bindStatus(Statement& statement, int index, TaskStatus status);

void bindOptional(Statement& statement, int index, const std::optional<std::int64_t>& value);

void bindBool(Statement& statement, int index, bool value);

// Column order of SelectManagerTask and SelectLatestManagerTaskForAgent.
ManagerTask readManagerTask(const Statement& row);

// Column order of SelectClaimedByOwner and SelectClaimedAll.
ClaimedRow readClaimedRow(const Statement& row);

std::optional<std::int64_t> singleOptionalInt64(Statement& statement);

std::int64_t singleCount(Statement& statement);

} // namespace job_registry::storage
