// The common frame of the one-statement operations.
#include "kdb_frame.h"

#include <sqlite3.h>

#include <shared/debug_op.h>

#include <kelto_db/kdb_global.h>

// Binds values to a prepared statement and collects its rows under a size limit, logging failures
// for the callers. Binding comes first and the listing then steps the statement. A null text is
// bound as SQL NULL, and other text is copied by SQLite, so the caller may free it at once.
bool kdb_bind_text(kdb_t* kdb, sqlite3_stmt* stmt, int index, const char* value)
{
    const int result = value ? sqlite3_bind_text(stmt, index, value, -1, SQLITE_TRANSIENT)
                             : sqlite3_bind_null(stmt, index);
    if (result != SQLITE_OK)
    {
        merror("DB(%s) sqlite3_bind_text(): %s", kdb->id, sqlite3_errmsg(kdb->db));
        return false;
    }
    return true;
}

bool kdb_bind_int(kdb_t* kdb, sqlite3_stmt* stmt, int index, int64_t value)
{
    if (sqlite3_bind_int64(stmt, index, value) != SQLITE_OK)
    {
        merror("DB(%s) sqlite3_bind_int(): %s", kdb->id, sqlite3_errmsg(kdb->db));
        return false;
    }
    return true;
}

// Null rows mean KDB_ERR, and the caller owns any array returned. A final SQLITE_ROW means the
// listing stopped with rows still to come and gives KDB_DUE; any other result with rows gives
// KDB_OK.
cJSON* kdb_bounded_listing(kdb_t* kdb, sqlite3_stmt* stmt, int* status, bool single_column)
{
    int result = 0;
    cJSON* rows = kdb_exec_stmt_sized(stmt, KDB_MAX_RESPONSE, &result, single_column);
    *status = !rows ? KDB_ERR : result == SQLITE_ROW ? KDB_DUE : KDB_OK;
    if (!rows)
    {
        mdebug1("kdb_exec_stmt_sized(): %s", result == SQLITE_TOOBIG ? "a row exceeds the answer size" : sqlite3_errmsg(kdb->db));
    }
    return rows;
}
