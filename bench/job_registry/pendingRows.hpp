// addPendingRows, the job registry benchmarks' pending rows written in one transaction.
#pragma once

#include <string>

#include <sqlite3.h>

#include <job_registry/sqliteTaskStore.hpp>

// Pending rows in one transaction of another connection, so setting up costs no commit per row.
inline void addPendingRows(job_registry::storage::SqliteTaskStore& store, const std::string& path, int first, int count)
{
    store.flushWrites();
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO MANAGER_TASKS (TASK_ID, TASK_TYPE, PAYLOAD, CREATE_TIME, STATUS, NEXT_ATTEMPT_AT) "
                       "VALUES (?, 'bench', '{}', ?, 'pending', ?);",
                       -1,
                       &insert,
                       nullptr);
    for (int index = first; index < first + count; ++index)
    {
        const auto id = "task-" + std::to_string(index);
        sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 2, index);
        sqlite3_bind_int64(insert, 3, index);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
}
