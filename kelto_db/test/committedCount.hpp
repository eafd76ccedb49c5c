// committedCount, what another connection reads of a database file, for durability tests.
#pragma once
// What another connection finds in a database file: the committed state only, with the
// write-ahead log replayed as a restarted daemon would.
#include <sqlite3.h>

#include <string>

// The integer of the first row of sql, -1 when it cannot be read.
inline int committedCount(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
    {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        {
            count = sqlite3_column_int(stmt, 0);
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return count;
}
