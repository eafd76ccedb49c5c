// Commit of idle or old transactions, closing of surplus databases and the
// fragmentation-driven vacuum policy.
#include <kelto_db/kdb_daemon.h>

#include <cinttypes>
#include <cjson/cJSON.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sqlite3.h>
#include <sys/time.h>

#include <kelto_db/kdb_db.h>
#include <shared/debug_op.h>
#include <shared/string_op.h>

namespace
{
// Walks the open databases in the pool for three jobs: committing transactions, closing surplus
// handles and vacuuming fragmented files. Each job hands a visitor to one shared walker, which
// takes and gives back the handle, so an early return in a visitor just moves on to the next
// database. The vacuum job measures a database, weighs the result against the figures stored in
// its metadata table, commits, vacuums, measures again and stores the new figures for the next
// decision. The commit has to come before the vacuum.
double millisSince(const struct timeval& start)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    // The microsecond part may be negative and the sum still holds: from 10 s 900000 us to 11 s
    // 100000 us gives 1000.0 - 800.0 = 200 ms.
    return static_cast<double>(now.tv_sec - start.tv_sec) * 1000.0
           + static_cast<double>(now.tv_usec - start.tv_usec) / 1000.0;
}

template<typename Visit>
void forEachHandle(Visit visit)
{
    // The list ends with a null pointer and is freed here after the walk. A key that yields no
    // handle is skipped.
    char** keys = kdb_pool_keys();
    for (char** key = keys; *key; ++key)
    {
        kdb_t* kdb = kdb_pool_get(*key);
        if (!kdb)
        {
            continue;
        }
        visit(kdb);
        // Pairs with kdb_pool_get and runs whatever the visitor did, so a visitor must not give
        // the handle back itself, even after closing the database.
        kdb_pool_leave_unused(kdb);
    }
    w_strarray_free(keys);
}

// Both values of the last vacuum, 64 bits wide; false when they cannot be read.
bool lastVacuum(kdb_t* kdb, int64_t* time, int64_t* value)
{
    cJSON* rows =
        kdb_exec(kdb->db, "SELECT key, value FROM metadata WHERE key in ('last_vacuum_time', 'last_vacuum_value');", nullptr);
    if (!rows)
    {
        return false;
    }
    // No rows means no vacuum was recorded: both values become 0, and kdb_vacuum_due takes a time
    // of 0 as no earlier vacuum.
    if (cJSON_GetArraySize(rows) == 0)
    {
        mdebug2("No vacuum data in metadata table.");
        *time = 0;
        *value = 0;
        cJSON_Delete(rows);
        return true;
    }
    *time = -1;
    *value = -1;
    const cJSON* row = nullptr;
    // Both outputs stand at -1 here, so a row that is absent or skipped leaves its mark and the
    // check after the loop fails the read.
    cJSON_ArrayForEach(row, rows)
    {
        const cJSON* key = cJSON_GetObjectItem(row, "key");
        const cJSON* text = cJSON_GetObjectItem(row, "value");
        if (!cJSON_IsString(key) || !cJSON_IsString(text))
        {
            merror("It was not possible to get key or value from database response.");
            continue;
        }
        const int64_t number = strtoll(text->valuestring, nullptr, 10);
        if (strcmp(key->valuestring, "last_vacuum_time") == 0)
        {
            *time = number;
        }
        else if (strcmp(key->valuestring, "last_vacuum_value") == 0)
        {
            *value = number;
        }
    }
    cJSON_Delete(rows);
    if (*time == -1 || *value == -1)
    {
        merror("Missing field last_vacuum_time or last_vacuum_value from metadata table.");
        return false;
    }
    return true;
}
} // namespace

// Returns fragmentation as a percentage, or -1 on failure: 100 less the share of neighbouring
// pages, in b-tree order, whose numbers are consecutive. Pages 3, 4, 5, 9, 10 form four pairs,
// three of them consecutive, so 0.75 gives 100 - 75 = 25.
int kdb_get_db_state(kdb_t* kdb)
{
    // A TEMP table lives outside the main database file, so measuring adds no pages to what is
    // measured. It outlasts the call on this connection, hence IF NOT EXISTS and the DELETE that
    // follows.
    if (kdb_execute_non_select_query(kdb, "CREATE TEMP TABLE IF NOT EXISTS s(rowid INTEGER PRIMARY KEY, pageno INT);")
        < 0)
    {
        mdebug1("Error creating temporary table.");
        return -1;
    }
    if (kdb_execute_non_select_query(kdb, "DELETE FROM s;") < 0)
    {
        mdebug1("Error truncate temporary table.");
        return -1;
    }
    // Inserting into the emptied table numbers the rows 1, 2, 3 and so on in path order; the
    // self-join on rowid+1 depends on that unbroken sequence.
    if (kdb_execute_non_select_query(kdb, "INSERT INTO s(pageno) SELECT pageno FROM dbstat ORDER BY path;") < 0)
    {
        mdebug1("Error inserting into temporary table.");
        return -1;
    }
    sqlite3_stmt* stmt = nullptr;
    if (kdb_prepare(kdb->db,
                    "SELECT sum(s1.pageno+1==s2.pageno)*1.0/count(*) FROM s AS s1, s AS s2 WHERE s1.rowid+1=s2.rowid;",
                    -1, &stmt, nullptr)
        != SQLITE_OK)
    {
        mdebug1("sqlite3_prepare_v2(): %s", sqlite3_errmsg(kdb->db));
        mdebug1("Error in select from temporary table.");
        return -1;
    }
    // An aggregate without GROUP BY yields one row even for no input, so any other result is an
    // error.
    if (kdb_step(stmt) != SQLITE_ROW)
    {
        mdebug1("SQLite: %s", sqlite3_errmsg(kdb->db));
        mdebug1("Error in select from temporary table.");
        sqlite3_finalize(stmt);
        return -1;
    }
    const double ratio = sqlite3_column_double(stmt, 0);
    sqlite3_finalize(stmt);
    return 100 - static_cast<int>(ratio * 100);
}

// Returns the share of unused pages, cut down to a whole number, or -1 on failure: 25 free pages
// of 200 are 12.5, returned as 12.
int kdb_get_db_free_pages_percentage(kdb_t* kdb)
{
    int total = 0;
    int free_pages = 0;
    if (kdb_execute_single_int_select_query(kdb, "SELECT page_count FROM pragma_page_count();", &total) < 0)
    {
        mdebug1("Error getting total_pages for '%s' database.", kdb->id);
        return -1;
    }
    if (kdb_execute_single_int_select_query(kdb, "SELECT freelist_count FROM pragma_freelist_count();", &free_pages)
        < 0)
    {
        mdebug1("Error getting free_pages for '%s' database.", kdb->id);
        return -1;
    }
    if (total <= 0)
    {
        return 0;
    }
    return static_cast<int>(static_cast<float>(free_pages) / static_cast<float>(total) * 100);
}

// Needs a connection with no open transaction; SQLite refuses VACUUM inside one, and the result is
// then -1.
int kdb_vacuum(kdb_t* kdb)
{
    sqlite3_stmt* stmt = nullptr;
    if (kdb_prepare(kdb->db, "VACUUM;", -1, &stmt, nullptr) != SQLITE_OK)
    {
        mdebug1("SQLite: %s", sqlite3_errmsg(kdb->db));
        return -1;
    }
    const int result = kdb_step(stmt);
    sqlite3_finalize(stmt);
    return result == SQLITE_DONE ? 0 : -1;
}

// Stores both values in one statement, so they change together. The upsert relies on key being
// unique in metadata.
int kdb_update_last_vacuum_data(kdb_t* kdb, const char* time, const char* value)
{
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(kdb->db,
                           "INSERT INTO metadata (key, value) VALUES ('last_vacuum_time', ?), ('last_vacuum_value', ?) "
                           "ON CONFLICT(key) DO UPDATE SET value=excluded.value;",
                           -1, &stmt, nullptr)
        != SQLITE_OK)
    {
        mdebug1("sqlite3_prepare_v2(): %s", sqlite3_errmsg(kdb->db));
        return -1;
    }
    sqlite3_bind_text(stmt, 1, time, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, value, -1, SQLITE_TRANSIENT);
    const int result = kdb_step(stmt);
    sqlite3_finalize(stmt);
    if (result == SQLITE_DONE || result == SQLITE_CONSTRAINT)
    {
        return 0;
    }
    merror("(5211): SQL error: '%s'", sqlite3_errmsg(kdb->db));
    return -1;
}

// The tests run in order: too few free pages rules a vacuum out even above the maximum, since
// there is little space to win back. Between threshold and maximum, history decides.
bool kdb_vacuum_due(int current, int free_pages, int64_t last_time, int64_t last_value)
{
    if (free_pages < kdb_config.free_pages_percentage)
    {
        return false;
    }
    if (current > kdb_config.max_fragmentation)
    {
        return true;
    }
    if (current <= kdb_config.fragmentation_threshold)
    {
        return false;
    }
    if (last_time == 0)
    {
        return true;
    }
    if (last_time < 0)
    {
        return false;
    }
    // last_value is the fragmentation measured right after the last vacuum. If that was 80 and the
    // delta is 5, then 85 is not enough and 86 is.
    return current > last_value + kdb_config.fragmentation_delta;
}

void kdb_commit_old(void)
{
    forEachHandle([](kdb_t* kdb) {
        if (!kdb->transaction)
        {
            return;
        }
        const int64_t now = kdb_now();
        // Either limit suffices. The second one bounds the age of a transaction even when last
        // keeps moving forward.
        if (now - kdb->last.load() > kdb_config.commit_time_min
            || now - kdb->transaction_begin_time > kdb_config.commit_time_max)
        {
            struct timeval start;
            gettimeofday(&start, nullptr);
            kdb_commit_transaction(kdb);
            mdebug2("Agent '%s' database commited. Time: %.3f ms.", kdb->id, millisSince(start));
        }
    });
}

void kdb_close_old(void)
{
    int closed = 0;
    forEachHandle([&closed](kdb_t* kdb) {
        // Handles closed in this walk are deducted from the pool size. With 12 in the pool and a
        // limit of 10, the walk stops closing after two, as 12 - 2 is no longer above 10.
        if (kdb_pool_size() - closed <= kdb_config.open_db_limit)
        {
            return;
        }
        // A count of 1 is the hold of this walk itself; anything higher means another user, whose
        // handle must stay open. The global database is exempt.
        if (kdb->db && kdb->refcount.load() == 1 && strcmp(kdb->id, KDB_GLOB_NAME) != 0)
        {
            mdebug2("Closing database for agent %s", kdb->id);
            kdb_close(kdb, true);
            ++closed;
        }
    });
    kdb_pool_clean();
}

void kdb_check_fragmentation(void)
{
    forEachHandle([](kdb_t* kdb) {
        if (!kdb->db || strcmp(kdb->id, KDB_MITRE_NAME) == 0)
        {
            return;
        }
        const int current = kdb_get_db_state(kdb);
        const int free_pages = kdb_get_db_free_pages_percentage(kdb);
        if (current < 0 || free_pages < 0)
        {
            merror("Couldn't get current state for the database '%s'", kdb->id);
            return;
        }
        int64_t last_time = 0;
        int64_t last_value = 0;
        if (!lastVacuum(kdb, &last_time, &last_value))
        {
            merror("Couldn't get last vacuum info for the database '%s'", kdb->id);
            return;
        }
        if (!kdb_vacuum_due(current, free_pages, last_time, last_value))
        {
            return;
        }
        // Ends the open transaction so that VACUUM can run; when that fails, the database is left
        // as it is until a later check.
        if (kdb_commit_transaction(kdb) < 0)
        {
            merror("Couldn't execute commit statement, before vacuum, for the database '%s'", kdb->id);
            return;
        }
        kdb_finalize_all_statements(kdb);
        struct timeval start;
        gettimeofday(&start, nullptr);
        if (kdb_vacuum(kdb) < 0)
        {
            merror("Couldn't execute vacuum for the database '%s'", kdb->id);
            return;
        }
        mdebug1("Vacuum executed on the '%s' database. Time: %.3f ms.", kdb->id, millisSince(start));
        // Measured again because this figure, not the one before the vacuum, is what later growth
        // is compared with.
        const int after = kdb_get_db_state(kdb);
        if (after < 0)
        {
            merror("Couldn't get fragmentation after vacuum for the database '%s'", kdb->id);
            return;
        }
        char time_text[32];
        char value_text[16];
        snprintf(time_text, sizeof(time_text), "%" PRId64, kdb_now());
        snprintf(value_text, sizeof(value_text), "%d", after);
        if (kdb_update_last_vacuum_data(kdb, time_text, value_text) < 0)
        {
            merror("Couldn't update last vacuum info for the database '%s'", kdb->id);
        }
        // Only a warning, as the new figure is already the baseline: going from 80 to 82 with a
        // delta of 5, the next vacuum waits for 88 unless the maximum is passed first.
        if (after >= current)
        {
            mwarn("After vacuum, the database '%s' has become just as fragmented or worse", kdb->id);
        }
    });
}
