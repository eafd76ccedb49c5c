// Opening, creating, stepping and caching on the pooled SQLite handles.
#include <kelto_db/kdb_db.h>

#include <cerrno>
#include <cjson/cJSON.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <grp.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <kelto_db/kdb_global.h>
#include <shared/debug_op.h>
#include <shared/privsep_op.h>
#include <tv_crypto/sha1_op.h>
#include <tv_net/tv_net.h>

#include "kdb_stream.h"

namespace
{
// Upper bound on the tries kdb_prepare and kdb_step make while SQLite answers SQLITE_BUSY. The
// loops do not sleep between tries, so any waiting comes from the connection's own busy handling.
constexpr int kBusyAttempts = 1001;

// The 40 hex digits of a SHA-1 and the terminating zero. An empty string means that nothing is
// cached, and the one buffer serves the whole process, not one handle.
char g_group_hash[41];
} // namespace

namespace
{
// One setting of the connection; failure logs the text with SQLite's message.
int setPragma(sqlite3* db, const char* sql, const char* failure)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK)
    {
        // The failure text is itself the format and must hold exactly one %s. SQLite may leave the
        // error pointer null, in which case the connection's last message is used; sqlite3_free
        // accepts null.
        merror(failure, error ? error : sqlite3_errmsg(db));
        sqlite3_free(error);
        return -1;
    }
    return 0;
}
} // namespace

// SQLite keeps this setting per connection and not in the file, so it has to be repeated after
// each open. It has no effect inside a transaction, so it must come before the first BEGIN.
int kdb_enable_foreign_keys(sqlite3* db)
{
    return setPragma(db, "PRAGMA foreign_keys=ON;", "Cannot enable foreign keys: '%s'");
}

// Level 1 is NORMAL: together with the write-ahead log, SQLite syncs at checkpoints and not at
// each commit.
int kdb_set_synchronous_normal(kdb_t* kdb)
{
    return setPragma(kdb->db, "PRAGMA synchronous=1;", "Cannot set synchronous mode: '%s'");
}

// Commits append to a write-ahead log that a killed process never loses, without an fsync each.
int kdb_set_journal_wal(kdb_t* kdb)
{
    return setPragma(kdb->db, "PRAGMA journal_mode=WAL;", "Cannot set journal mode: '%s'");
}

// Returns 0 with the version filled in, or -1 with *version left as the caller set it.
int kdb_user_version_get(kdb_t* kdb, int* version)
{
    sqlite3_stmt* stmt = nullptr;
    if (kdb_prepare(kdb->db, "PRAGMA user_version;", -1, &stmt, nullptr) != SQLITE_OK)
    {
        merror("DB(%s) kdb_prepare(): %s", kdb->id, sqlite3_errmsg(kdb->db));
        return -1;
    }
    const int result = kdb_step(stmt);
    int ret = 0;
    if (result == SQLITE_ROW)
    {
        *version = sqlite3_column_int(stmt, 0);
    }
    else
    {
        merror("DB(%s) kdb_user_version_get(): kdb_step() returned %d: %s", kdb->id, result, sqlite3_errmsg(kdb->db));
        ret = -1;
    }
    sqlite3_finalize(stmt);
    return ret;
}

// Accepts schema version 1 and nothing else. The handle comes back in either case, so the outcome
// is read from kdb->enabled and not from the returned pointer.
kdb_t* kdb_upgrade_global(kdb_t* kdb)
{
    int version = 0;
    if (kdb_user_version_get(kdb, &version) < 0)
    {
        merror("DB(%s) Error reading schema version.", kdb->id);
        kdb->enabled = false;
    }
    else if (version != 1)
    {
        merror("DB(%s) Unsupported schema version %d (expected: 1..%d). Disabling database.", kdb->id, version, 1);
        kdb->enabled = false;
    }
    return kdb;
}

// Answers 1 or 0 as a truth value, unlike the neighbouring functions, where 0 means success.
int is_readable_file(const char* path)
{
    FILE* fp = fopen(path, "r");
    if (!fp)
    {
        return 0;
    }
    fclose(fp);
    return 1;
}

// SQLite compiles one statement per call and reports where the rest begins. For "A;B;" the first
// pass runs A and leaves tail at "B;", the second runs B, and the empty rest ends the loop. A
// later statement can thus rely on tables an earlier one made. Statements that ran before a
// failure are not undone here.
int kdb_apply_schema(sqlite3* db, const char* schema)
{
    const char* sql = schema;
    while (sql && *sql)
    {
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, &tail) != SQLITE_OK)
        {
            mdebug1("Preparing statement: %s", sqlite3_errmsg(db));
            return -1;
        }
        // Blank space or a comment, such as a newline after the last semicolon, compiles to a null
        // statement with SQLITE_OK. There is nothing to step, but the text must still be moved
        // past.
        if (stmt)
        {
            const int result = sqlite3_step(stmt);
            sqlite3_finalize(stmt);
            if (result != SQLITE_ROW && result != SQLITE_DONE && result != SQLITE_MISUSE)
            {
                mdebug1("Stepping statement: %s", sqlite3_errmsg(db));
                return -1;
            }
        }
        sql = tail;
    }
    return 0;
}

namespace
{
void removeDatabaseFiles(const std::string& path)
{
    // The empty suffix stands for the database file itself. Results of unlink are ignored, since
    // any of the four may be absent.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
    {
        unlink((path + suffix).c_str());
    }
}

// The owner and mode a database file is given before it takes its name.
int ownAndMode(const char* path)
{
    // Changing the owner takes root; under another user the file stays with whoever created it and
    // just the mode is set.
    if (getuid() == 0)
    {
        const uid_t uid = Privsep_GetUser("root");
        const gid_t gid = Privsep_GetGroup("kelto-manager");
        if (uid == static_cast<uid_t>(-1) || gid == static_cast<gid_t>(-1))
        {
            merror("(1203): Invalid user '%s' or group '%s' given: %s (%d)", "root", "kelto-manager", strerror(errno),
                   errno);
            return -1;
        }
        if (chown(path, uid, gid) < 0)
        {
            merror("(1135): Could not chown object '%s' due to [(%d)-(%s)].", path, errno, strerror(errno));
            return -1;
        }
    }
    else
    {
        mdebug1("Ignoring chown when creating file from SQL.");
    }
    // An explicit chmod gives 0640 whatever the umask was when SQLite created the file: read and
    // write for the owner, read for the group, nothing for others.
    if (chmod(path, 0640) < 0)
    {
        merror("(1127): Could not chmod object '%s' due to [(%d)-(%s)].", path, errno, strerror(errno));
        return -1;
    }
    return 0;
}

// A file an earlier version left without its whole schema, killed while it
// created the file in place: empty, or at version 1 without the last table.
bool creationInterrupted(sqlite3* db)
{
    sqlite3_stmt* stmt = nullptr;
    const char* sql = "SELECT user_version, (SELECT count(*) FROM sqlite_master), (SELECT count(*) FROM sqlite_master "
                      "WHERE type = 'table' AND name = 'metadata') FROM pragma_user_version;";
    bool interrupted = false;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
    {
        const int version = sqlite3_column_int(stmt, 0);
        const int objects = sqlite3_column_int(stmt, 1);
        // Version 0 with 0 objects counts as interrupted, and so does version 1 without
        // 'metadata'. Version 0 with 3 objects does not: that file is left as it is, and
        // kdb_upgrade_global then disables it for its version.
        interrupted = sqlite3_column_int(stmt, 2) == 0 && ((version == 0 && objects == 0) || version == 1);
    }
    // If the query did not compile, stmt is null, finalizing it does nothing, and the answer is
    // false, so the schema is not run on a file that cannot be read.
    sqlite3_finalize(stmt);
    return interrupted;
}

// The new file under its final name, and that name in the directory, on disk.
// Never over a file of that name: one that failed to open is no one's to replace.
int publish(const std::string& made, const char* path)
{
    struct stat st;
    // lstat does not follow links, so a symbolic link whose target is gone also counts as a file
    // that holds the name.
    if (lstat(path, &st) == 0)
    {
        merror("Couldn't create SQLite database '%s': %s", path, strerror(EEXIST));
        removeDatabaseFiles(made);
        return -1;
    }
    // A log of a file that is gone would be read into the new one.
    for (const char* suffix : {"-journal", "-wal", "-shm"})
    {
        unlink((std::string(path) + suffix).c_str());
    }
    // A file system without hard links gets a rename, checked just above.
    const bool linked = link(made.c_str(), path) == 0;
    // link refuses with EEXIST when the name appeared after the lstat, and that ends in the error
    // branch. rename would replace such a file silently, so it is tried solely when link reports
    // EPERM or EOPNOTSUPP.
    if (!linked && ((errno != EPERM && errno != EOPNOTSUPP) || rename(made.c_str(), path) != 0))
    {
        merror("Couldn't create SQLite database '%s': %s", path, strerror(errno));
        removeDatabaseFiles(made);
        return -1;
    }
    if (linked)
    {
        // After a link both names lead to the same file, so dropping the made one leaves the
        // database under its final name. After a rename the made name no longer exists.
        removeDatabaseFiles(made);
    }
    // "/a/b.db" gives "/a"; a bare "b.db" gives an empty folder, which is opened as ".".
    const std::string folder(path, strrchr(path, '/') ? static_cast<size_t>(strrchr(path, '/') - path) : 0);
    const int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0)
    {
        // Syncing the directory makes the new entry itself durable. If the directory cannot be
        // opened the creation still succeeds, because the file already has its name.
        fsync(dir);
        close(dir);
    }
    return 0;
}
} // namespace

// Made whole under a name of its own and only then given its name: a kill during the
// creation leaves no database, never one without its schema.
int kdb_create_file(const char* path, const char* schema)
{
    // The working name lies in the same directory as the final one, which keeps link and rename
    // within one file system.
    const std::string made = std::string(path) + ".new";
    // What an interrupted creation left.
    removeDatabaseFiles(made);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(made.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    {
        mdebug1("Couldn't create SQLite database '%s': %s", path, sqlite3_errmsg(db));
        // SQLite usually hands back a handle even when opening fails, and it carries the message
        // logged above, so it is closed after the message was read.
        sqlite3_close_v2(db);
        removeDatabaseFiles(made);
        return -1;
    }
    if (kdb_apply_schema(db, schema) < 0)
    {
        sqlite3_close_v2(db);
        removeDatabaseFiles(made);
        return -1;
    }
    // The connection is closed before the file is published, so SQLite has finished with it when
    // it gets its name. Owner and mode are set at this point too, so the file does not appear
    // under its final name with other rights.
    if (sqlite3_close_v2(db) != SQLITE_OK || ownAndMode(made.c_str()) < 0)
    {
        removeDatabaseFiles(made);
        return -1;
    }
    return publish(made, path);
}

int kdb_create_global_file(const char* path)
{
    return kdb_create_file(path, kdb_global_schema);
}

// Returns the pooled entry as it is when its database is already open. Otherwise it opens the
// existing file, or creates one and opens that. On failure kdb->db is null again and the entry has
// been given back with kdb_pool_leave, so a caller that gets null has nothing to release.
kdb_t* kdb_open_global(void)
{
    kdb_t* kdb = kdb_pool_get_or_create(KDB_GLOB_NAME);
    if (kdb->db)
    {
        return kdb;
    }
    const std::string path = std::string(KDB_DIR) + "/" + KDB_GLOB_NAME + ".db";
    // A file opened anew (created, restored, replaced) need not hold the memberships read before.
    kdb_membership_moved();
    // Without SQLITE_OPEN_CREATE a missing file makes the open fail and leads to
    // kdb_create_global_file below. With the flag SQLite would put an empty database without a
    // schema in its place.
    if (sqlite3_open_v2(path.c_str(), &kdb->db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
    {
        // A creation killed after giving the file its name leaves the made file's name too: a
        // second link of the live database.
        removeDatabaseFiles(path + ".new");
        // Every statement of the schema may run again, so the creation is finished.
        if (creationInterrupted(kdb->db))
        {
            mwarn("Global database '%s' lacks part of its schema (its creation was interrupted); completing it.",
                  path.c_str());
            if (kdb_apply_schema(kdb->db, kdb_global_schema) < 0)
            {
                merror("Couldn't create SQLite database '%s'", path.c_str());
            }
        }
        // The version is read after the schema was completed, so a repaired file is judged by its
        // final state. The three settings follow while no transaction is open, as foreign_keys and
        // journal_mode cannot be changed inside one.
        kdb_upgrade_global(kdb);
        kdb_enable_foreign_keys(kdb->db);
        kdb_set_journal_wal(kdb);
        kdb_set_synchronous_normal(kdb);
        return kdb;
    }
    mdebug1("Global database not found, creating.");
    // The failed open may have left a handle; it is closed and cleared so that the entry reads as
    // not open while the file is created.
    sqlite3_close_v2(kdb->db);
    kdb->db = nullptr;
    if (kdb_create_global_file(path.c_str()) < 0)
    {
        merror("Couldn't create SQLite database '%s'", path.c_str());
        kdb_pool_leave(kdb);
        return nullptr;
    }
    // The schema was applied a moment ago by the creation, so this path opens the file without the
    // version check.
    if (sqlite3_open_v2(path.c_str(), &kdb->db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    {
        merror("Can't open SQLite database '%s': %s", path.c_str(), sqlite3_errmsg(kdb->db));
        sqlite3_close_v2(kdb->db);
        kdb->db = nullptr;
        kdb_pool_leave(kdb);
        return nullptr;
    }
    kdb_enable_foreign_keys(kdb->db);
    kdb_set_journal_wal(kdb);
    kdb_set_synchronous_normal(kdb);
    return kdb;
}

// Opened read-only and not created when absent: a missing file is an error here. None of the
// connection settings of the global database are applied.
kdb_t* kdb_open_mitre(void)
{
    kdb_t* kdb = kdb_pool_get_or_create(KDB_MITRE_NAME);
    if (kdb->db)
    {
        return kdb;
    }
    const std::string path = std::string(KDB_MITRE_DIR) + "/" + KDB_MITRE_NAME + ".db";
    if (sqlite3_open_v2(path.c_str(), &kdb->db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    {
        merror("Can't open SQLite database '%s': %s", path.c_str(), sqlite3_errmsg(kdb->db));
        sqlite3_close_v2(kdb->db);
        kdb->db = nullptr;
        kdb_pool_leave(kdb);
        return nullptr;
    }
    return kdb;
}

// Closing a handle that is not open succeeds and does nothing. When SQLite refuses to close, -1 is
// returned and kdb->db stays set.
int kdb_close(kdb_t* kdb, bool commit)
{
    if (!kdb->db)
    {
        return 0;
    }
    if (commit)
    {
        kdb_commit_transaction(kdb);
    }
    // sqlite3_close_v2 succeeds even with statements left, but then keeps the connection alive
    // until the last one is finalized. The cached ones therefore have to go first for the file to
    // be released.
    kdb_finalize_all_statements(kdb);
    if (sqlite3_close_v2(kdb->db) != SQLITE_OK)
    {
        merror("DB(%s) kdb_close(): %s", kdb->id, sqlite3_errmsg(kdb->db));
        return -1;
    }
    // The flag is still set here if no commit was asked for or the commit failed. SQLite discards
    // the open transaction on closing, so the count tells how many acknowledged statements went
    // with it.
    if (kdb->transaction && kdb->uncommitted > 0)
    {
        merror("DB(%s) Closed without a commit: %d acknowledged statements were lost.", kdb->id, kdb->uncommitted);
    }
    kdb->db = nullptr;
    kdb->transaction = 0;
    kdb->uncommitted = 0;
    return 0;
}

// Tries again while the database is busy and returns any other SQLite result at once. After the
// last try it returns -1, which is no SQLite result code but still differs from SQLITE_OK, the
// value callers compare with.
int kdb_prepare(sqlite3* db, const char* sql, int length, sqlite3_stmt** stmt, const char** tail)
{
    for (int attempt = 0; attempt < kBusyAttempts; ++attempt)
    {
        const int result = sqlite3_prepare_v2(db, sql, length, stmt, tail);
        if (result != SQLITE_BUSY)
        {
            return result;
        }
    }
    mdebug1("Maximum attempts exceeded for sqlite3_prepare_v2()");
    return -1;
}

// The stepping counterpart of kdb_prepare, with the same bound and the same -1. Callers must test
// for SQLITE_ROW or SQLITE_DONE, as both are nonzero.
int kdb_step(sqlite3_stmt* stmt)
{
    for (int attempt = 0; attempt < kBusyAttempts; ++attempt)
    {
        const int result = sqlite3_step(stmt);
        // Extended result codes carry the primary code in their low byte, so the mask recognises a
        // full disk in either form.
        if ((result & 0xff) == SQLITE_FULL)
        {
            kdb_disk_refused();
        }
        if (result != SQLITE_BUSY)
        {
            return result;
        }
    }
    mdebug1("Maximum attempts exceeded for sqlite3_step()");
    return -1;
}

namespace
{
using PrepareFn = int (*)(sqlite3*, const char*, int, sqlite3_stmt**, const char**);

// False with the cause logged when `sql` does not compile.
bool prepareLogged(kdb_t* kdb, const char* sql, PrepareFn prepare, sqlite3_stmt** stmt)
{
    // The compile function is a parameter so that callers choose: sqlite3_prepare_v2 tries once,
    // kdb_prepare repeats while the database is busy.
    if (prepare(kdb->db, sql, -1, stmt, nullptr) != SQLITE_OK)
    {
        mdebug1("sqlite3_prepare_v2(): %s", sqlite3_errmsg(kdb->db));
        return false;
    }
    return true;
}

// One statement that yields no row, run to its end: 0, or -1 with the cause logged.
int runToDone(kdb_t* kdb, const char* sql, PrepareFn prepare)
{
    sqlite3_stmt* stmt = nullptr;
    if (!prepareLogged(kdb, sql, prepare, &stmt))
    {
        return -1;
    }
    int ret = 0;
    // A row counts as a failure too, so a SELECT that finds something gives -1. The message is
    // read before the statement is finalized.
    if (kdb_step(stmt) != SQLITE_DONE)
    {
        mdebug1("SQLite: %s", sqlite3_errmsg(kdb->db));
        ret = -1;
    }
    sqlite3_finalize(stmt);
    return ret;
}
} // namespace

// Compiles with a single try, while the step still goes through kdb_step and repeats while busy.
int kdb_any_transaction(kdb_t* kdb, const char* sql)
{
    return runToDone(kdb, sql, sqlite3_prepare_v2);
}

int kdb_begin(kdb_t* kdb)
{
    return kdb_any_transaction(kdb, "BEGIN;");
}

int kdb_commit(kdb_t* kdb)
{
    return kdb_any_transaction(kdb, "COMMIT;");
}

// SQLite is in autocommit mode when no transaction is open. If kdb->transaction claims one at the
// same time, SQLite has ended it on its own, as it can after a full disk or an I/O error. Returns
// true just in that case, after bringing the handle's state back in line.
bool kdb_check_rollback(kdb_t* kdb)
{
    if (!kdb || !kdb->db || !kdb->transaction || !sqlite3_get_autocommit(kdb->db))
    {
        return false;
    }
    if (kdb->uncommitted > 0)
    {
        merror("DB(%s) SQLite rolled the open transaction back after an error (%s): %d acknowledged statements "
               "were lost.",
               kdb->id, sqlite3_errmsg(kdb->db), kdb->uncommitted);
    }
    else
    {
        mdebug1("DB(%s) SQLite rolled the open transaction back after an error (%s).", kdb->id,
                sqlite3_errmsg(kdb->db));
    }
    // With the flag cleared, the next kdb_begin_transaction issues a real BEGIN.
    kdb->transaction = 0;
    kdb->uncommitted = 0;
    return true;
}

// May be called before each statement: it returns 0 without effect while a transaction is open.
// The rollback check comes first, because a stale flag would skip the BEGIN and let the following
// writes commit one by one.
int kdb_begin_transaction(kdb_t* kdb)
{
    kdb_check_rollback(kdb);
    if (!kdb || kdb->transaction)
    {
        return 0;
    }
    if (kdb_begin(kdb) < 0)
    {
        return -1;
    }
    kdb->transaction = 1;
    kdb->transaction_begin_time = kdb_now();
    // Remembered so that kdb_commit_transaction can tell a transaction that changed rows from one
    // that merely read.
    kdb->changes_at_begin = sqlite3_total_changes64(kdb->db);
    return 0;
}

// Returns 0 when there is nothing to commit. After a failed COMMIT the flag stays set as long as
// SQLite still holds the transaction, so the call can be repeated or undone by kdb_commit_or_undo.
int kdb_commit_transaction(kdb_t* kdb)
{
    if (!kdb || !kdb->transaction)
    {
        return 0;
    }
    // What was answered is gone already: the commit cannot keep it.
    if (kdb_check_rollback(kdb))
    {
        return -1;
    }
    // A cached statement left on a row would keep its read lock past the commit.
    for (sqlite3_stmt* stmt : kdb->stmt)
    {
        if (stmt)
        {
            sqlite3_reset(stmt);
        }
    }
    if (kdb_commit(kdb) < 0)
    {
        // A full disk makes SQLite roll back instead of keeping the transaction for a retry.
        kdb_check_rollback(kdb);
        return -1;
    }
    kdb->transaction = 0;
    kdb->uncommitted = 0;
    // With a total of 120 at the begin, 120 now means that no row changed and nothing is reported,
    // while 123 means that writes reached the database. A transaction that just read says nothing
    // about room on the disk.
    if (sqlite3_total_changes64(kdb->db) != kdb->changes_at_begin)
    {
        kdb_disk_kept();
    }
    return 0;
}

int kdb_commit_or_undo(kdb_t* kdb, std::string* cause)
{
    // The message is copied into *cause right after the failure, because the ROLLBACK below would
    // replace it in the connection.
    if (kdb_commit_transaction(kdb) == 0)
    {
        return 0;
    }
    *cause = sqlite3_errmsg(kdb->db);
    // The flag is already clear if SQLite rolled back by itself, and a second ROLLBACK would fail.
    // After a successful one the check finds SQLite in autocommit mode, logs what was lost and
    // resets the counters.
    if (kdb->transaction)
    {
        kdb_any_transaction(kdb, "ROLLBACK;");
        kdb_check_rollback(kdb);
    }
    return -1;
}

// Makes the statement at this index ready for new values, compiling it on first use. The index
// addresses kdb->stmt and kdb_global_statements alike, so both must keep the same order.
int kdb_stmt_cache(kdb_t* kdb, int index)
{
    if (index < 0 || index >= KDB_STMT_SIZE)
    {
        merror("DB(%s) SQL statement index (%d) out of bounds", kdb->id, index);
        return -1;
    }
    if (kdb->stmt[index])
    {
        // A reset rewinds the statement but keeps its bound values. Without the second call, a
        // parameter the next user does not bind would carry the value of the previous one.
        sqlite3_reset(kdb->stmt[index]);
        sqlite3_clear_bindings(kdb->stmt[index]);
        return 0;
    }
    if (sqlite3_prepare_v2(kdb->db, kdb_global_statements[index], -1, &kdb->stmt[index], nullptr) != SQLITE_OK)
    {
        merror("DB(%s) sqlite3_prepare_v2() stmt(%d): %s", kdb->id, index, sqlite3_errmsg(kdb->db));
        // A null slot makes the next call compile again.
        kdb->stmt[index] = nullptr;
        return -1;
    }
    return 0;
}

// Opens the transaction before handing the statement out, so whatever the caller steps runs inside
// it. The statement stays with the cache: callers must not finalize it, and null means that either
// step failed.
sqlite3_stmt* kdb_init_stmt_in_cache(kdb_t* kdb, int index)
{
    if (kdb_begin_transaction(kdb) < 0)
    {
        mdebug1("Cannot begin transaction");
        return nullptr;
    }
    if (kdb_stmt_cache(kdb, index) < 0)
    {
        mdebug1("Cannot cache statement");
        return nullptr;
    }
    return kdb->stmt[index];
}

void kdb_finalize_all_statements(kdb_t* kdb)
{
    for (auto& stmt : kdb->stmt)
    {
        if (stmt)
        {
            sqlite3_finalize(stmt);
            // Cleared so that kdb_stmt_cache compiles anew after a reopen and does not reset a
            // statement that is gone.
            stmt = nullptr;
        }
    }
}

// Takes a single step and treats a row as success without reading it. The statement is not reset
// here; for cached ones the next kdb_stmt_cache or the commit does that.
int kdb_exec_stmt_silent(sqlite3_stmt* stmt)
{
    const int result = kdb_step(stmt);
    if (result == SQLITE_ROW || result == SQLITE_DONE)
    {
        return 0;
    }
    mdebug1("SQL statement execution failed");
    return -1;
}

namespace
{
// cJSON holds numbers as doubles, so both numeric types are read that way. SQL NULL has no value
// object and gives a null pointer.
cJSON* columnValue(sqlite3_stmt* stmt, int column)
{
    switch (sqlite3_column_type(stmt, column))
    {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: return cJSON_CreateNumber(sqlite3_column_double(stmt, column));
    case SQLITE_TEXT:
    case SQLITE_BLOB: return cJSON_CreateString(reinterpret_cast<const char*>(sqlite3_column_text(stmt, column)));
    default: return nullptr;
    }
}

cJSON* rowObject(sqlite3_stmt* stmt, bool single_column)
{
    if (single_column)
    {
        return columnValue(stmt, 0);
    }
    cJSON* row = cJSON_CreateObject();
    const int count = sqlite3_column_count(stmt);
    for (int column = 0; column < count; ++column)
    {
        // Columns that are NULL are left out of the object: a row with id 5 and a NULL name
        // becomes {"id":5}. Readers must treat an absent key as NULL.
        if (cJSON* value = columnValue(stmt, column))
        {
            cJSON_AddItemToObject(row, sqlite3_column_name(stmt, column), value);
        }
    }
    return row;
}
} // namespace

// Advances by one row. A null result can mean the end or an error, so callers look at *status:
// SQLITE_DONE is the regular end.
cJSON* kdb_exec_row_stmt(sqlite3_stmt* stmt, int* status, bool single_column)
{
    if (!stmt && single_column)
    {
        mdebug1("Invalid SQL statement.");
        return nullptr;
    }
    const int result = kdb_step(stmt);
    *status = result;
    if (result == SQLITE_ROW)
    {
        return rowObject(stmt, single_column);
    }
    if (result != SQLITE_DONE)
    {
        mdebug1("SQL statement execution failed");
    }
    return nullptr;
}

// Collects the whole result without a size limit. A query without rows gives an empty array, while
// null stands for an error.
cJSON* kdb_exec_stmt(sqlite3_stmt* stmt)
{
    if (!stmt)
    {
        mdebug1("Invalid SQL statement.");
        return nullptr;
    }
    cJSON* array = cJSON_CreateArray();
    int status = 0;
    while (cJSON* row = kdb_exec_row_stmt(stmt, &status, false))
    {
        cJSON_AddItemToArray(array, row);
    }
    // The loop also ends on an error. The rows read so far are then dropped, so a partial list
    // cannot pass for a complete one.
    if (status != SQLITE_DONE)
    {
        cJSON_Delete(array);
        return nullptr;
    }
    return array;
}

// Collects rows while their printed JSON stays below the limit. *status tells a complete array
// (SQLITE_DONE) from one cut at the limit (SQLITE_ROW).
cJSON* kdb_exec_stmt_sized(sqlite3_stmt* stmt, size_t limit, int* status, bool single_column)
{
    if (!stmt)
    {
        mdebug1("Invalid SQL statement.");
        *status = SQLITE_ERROR;
        return nullptr;
    }
    cJSON* array = cJSON_CreateArray();
    // Starts with the two brackets, and each row adds its text and a comma. With a limit of 20 and
    // rows of 7 bytes the size goes 2, 10, 18; a third row would make 26, so two rows are returned
    // with SQLITE_ROW.
    size_t size = 2;
    bool empty = true;
    for (;;)
    {
        cJSON* row = kdb_exec_row_stmt(stmt, status, single_column);
        if (!row)
        {
            break;
        }
        char* text = cJSON_PrintUnformatted(row);
        const size_t length = text ? strlen(text) : 0;
        free(text);
        if (size + length + 1 >= limit)
        {
            // This row has already been stepped past and is not in the array, so whoever continues
            // must start after the last row it received, not after the last one stepped.
            cJSON_Delete(row);
            if (empty)
            {
                // A row that never fits would be asked for again and again.
                *status = SQLITE_TOOBIG;
                cJSON_Delete(array);
                return nullptr;
            }
            *status = SQLITE_ROW;
            return array;
        }
        cJSON_AddItemToArray(array, row);
        size += length + 1;
        empty = false;
    }
    // An error in the middle discards the rows collected before it, as in kdb_exec_stmt.
    if (*status != SQLITE_DONE)
    {
        cJSON_Delete(array);
        return nullptr;
    }
    return array;
}

int kdb_exec_stmt_send(sqlite3_stmt* stmt, int peer)
{
    // Made on a thread's first streamed answer, not in every thread of the daemon.
    static thread_local const std::unique_ptr<char[]> row_buffer(new char[KDB_MAX_REQUEST]);
    char* const buffer = row_buffer.get();
    // The four bytes "due " stay in place for the whole loop, and each row is printed behind them,
    // so a row goes out as due {"id":1} without being copied again.
    memcpy(buffer, "due ", 4);
    int status = 0;
    while (cJSON* row = kdb_exec_row_stmt(stmt, &status, false))
    {
        const bool fits = cJSON_PrintPreallocated(row, buffer + 4, KDB_MAX_REQUEST - 4, false) != 0;
        // Freed before the outcome is tested, so the error returns below do not leak the row.
        cJSON_Delete(row);
        if (!fits)
        {
            merror("SQL row response for statement %s is too big to be sent", sqlite3_sql(stmt));
            return -4;
        }
        if (kdb_stream_row(peer, buffer, strlen(buffer)) < 0)
        {
            merror("Socket %d error: %s (%d)", peer, strerror(errno), errno);
            return -6;
        }
    }
    // Rows sent before an error cannot be taken back, so the return value is what tells a full
    // answer from a broken one: 0 for the end, -1 for a failed step, -4 for a row too big, -6 for
    // a socket error.
    return status == SQLITE_DONE ? 0 : -1;
}

cJSON* kdb_exec(sqlite3* db, const char* sql, const char** error)
{
    const char* ignored = nullptr;
    // Callers may pass null for the error; the local pointer then takes the text, and the code
    // below can write and log it without testing. The text belongs to SQLite: it must not be
    // freed, and a later call on the connection may overwrite it.
    const char** cause = error ? error : &ignored;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
    {
        *cause = sqlite3_errmsg(db);
        mdebug1("sqlite3_prepare_v2(): %s", *cause);
        mdebug2("SQL: %s", sql);
        return nullptr;
    }
    int status = 0;
    cJSON* result = kdb_exec_stmt_sized(stmt, KDB_MAX_RESPONSE, &status, false);
    if (result && status != SQLITE_DONE)
    {
        // No cursor to page with: a cut result would read as the whole one.
        cJSON_Delete(result);
        result = nullptr;
        status = SQLITE_TOOBIG;
    }
    sqlite3_finalize(stmt);
    // The size limit is this layer's own finding, so the connection's message would not mention
    // it. Its text is taken from the code instead.
    if (!result)
    {
        *cause = status == SQLITE_TOOBIG ? sqlite3_errstr(SQLITE_TOOBIG) : sqlite3_errmsg(db);
        mdebug1("kdb_exec_stmt(): %s", *cause);
    }
    return result;
}

// Like kdb_any_transaction, but compiling is repeated while the database is busy. A statement that
// returns a row gives -1.
int kdb_execute_non_select_query(kdb_t* kdb, const char* sql)
{
    if (!sql)
    {
        mdebug1("kdb_execute_non_select_query(): null query.");
        return -1;
    }
    return runToDone(kdb, sql, kdb_prepare);
}

// Reads the first column of the first row. A query without a row is a failure, and *value then
// keeps what the caller put there.
int kdb_execute_single_int_select_query(kdb_t* kdb, const char* sql, int* value)
{
    if (!sql)
    {
        mdebug1("kdb_execute_single_int_select_query(): null query.");
        return -1;
    }
    sqlite3_stmt* stmt = nullptr;
    if (!prepareLogged(kdb, sql, kdb_prepare, &stmt))
    {
        return -1;
    }
    int ret = 0;
    if (kdb_step(stmt) == SQLITE_ROW)
    {
        *value = sqlite3_column_int(stmt, 0);
    }
    else
    {
        mdebug1("SQLite: %s", sqlite3_errmsg(kdb->db));
        ret = -1;
    }
    sqlite3_finalize(stmt);
    return ret;
}

// Mode 0 reads the cache and gives -1 when it is empty, mode 1 stores a hash, mode 2 clears it.
// Mode 2 does not touch the pointer, so null may be passed there.
int kdb_global_group_hash_cache(int mode, char* hash)
{
    switch (mode)
    {
    case 0:
        if (!g_group_hash[0])
        {
            return -1;
        }
        // Copies the full 41 bytes, so the caller's buffer must be at least that long, however
        // short the stored text is.
        memcpy(hash, g_group_hash, sizeof(g_group_hash));
        return 0;
    case 1:
        snprintf(g_group_hash, sizeof(g_group_hash), "%s", hash);
        return 0;
    case 2:
        // Cleared whenever a group list may have changed: so moves the membership generation.
        g_group_hash[0] = '\0';
        kdb_membership_moved();
        return 0;
    default: mdebug2("Invalid mode for global group hash operation."); return -1;
    }
}

// Returns 1 with the SHA-1 of the first column over the rows, or 0 with hash untouched when the
// first step gives no row. The texts are joined without a separator, so "ab" and "cd" digest like
// "abcd", and the order of the rows matters.
int kdb_calculate_stmt_checksum(kdb_t* kdb, sqlite3_stmt* stmt, char* hash)
{
    int result = kdb_step(stmt);
    if (result != SQLITE_ROW)
    {
        return 0;
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
    // The first row was already stepped above, so the loop uses it before it asks for the next
    // one.
    for (; result == SQLITE_ROW; result = kdb_step(stmt))
    {
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        if (!text)
        {
            mdebug1("DB(%s) has a NULL checksum.", kdb->id);
            // The loop's own step still runs, so a NULL is left out of the digest and reading goes
            // on with the next row.
            continue;
        }
        // The length is asked for after the text, so it counts the bytes of the form that was just
        // returned.
        EVP_DigestUpdate(ctx, text, static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
    }
    unsigned char digest[20];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    // Turns 20 bytes into 40 hex digits and a terminating zero, so hash needs room for 41
    // characters.
    TV_SHA1_Hex(digest, hash);
    return 1;
}

// Answers from the cache when it can, which works even with a null handle. Otherwise the hash is
// computed from the database and stored until mode 2 clears it.
int kdb_get_global_group_hash(kdb_t* kdb, char* hash)
{
    if (kdb_global_group_hash_cache(0, hash) == 0)
    {
        mdebug2("Using global group hash from cache");
        return 0;
    }
    if (!kdb)
    {
        mdebug1("Database structure not initialized. Unable to calculate global group hash.");
        return -1;
    }
    // This also opens a transaction if none is open, so even this read takes place inside one.
    sqlite3_stmt* stmt = kdb_init_stmt_in_cache(kdb, KDB_STMT_SELECT_GROUP_HASHES);
    if (!stmt)
    {
        return -1;
    }
    if (kdb_calculate_stmt_checksum(kdb, stmt, hash))
    {
        kdb_global_group_hash_cache(1, hash);
        mdebug2("New global group hash calculated and stored in cache.");
    }
    else
    {
        // No groups is a success with an empty hash. It is not stored, because an empty string is
        // the cache's own mark for "nothing here", so the next call queries again.
        hash[0] = '\0';
        mdebug2("No group hash was found to calculate the global group hash.");
    }
    return 0;
}
