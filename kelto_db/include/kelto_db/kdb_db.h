// kdb_t, the database daemon's pooled SQLite handles, statements and open transactions.
#pragma once
// The database daemon's SQLite layer: one pooled handle per database name, its
// cached statements and the transaction it keeps open across requests.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <pthread.h>
#include <string>

#include <kelto_clock/kelto_clock.h>

typedef struct sqlite3 sqlite3;
typedef struct sqlite3_stmt sqlite3_stmt;
typedef struct cJSON cJSON;

#define KDB_DIR KELTO_KDB_DIR
#define KDB_GLOB_NAME "global"
#define KDB_MITRE_DIR "var/db"
#define KDB_MITRE_NAME "mitre"
#define KDB_BACKUP_DIR "backup/db"
#define KDB_TMP_DIR "tmp"
#include <kelto_paths/kelto_paths.h>
#define KDB_SOCK_PATH KELTO_KDB_SOCK
#define KDB_HTTP_SOCK_PATH KELTO_KDB_HTTP_SOCK
#define KDB_MAX_REQUEST 65536
#define KDB_ANSWER_SIZE 65537
// Row answers stay below this many characters so that they fit one message.
#define KDB_MAX_RESPONSE 65024

enum kdb_global_stmt
{
    KDB_STMT_INSERT_AGENT, KDB_STMT_UPDATE_AGENT_DATA, KDB_STMT_UPDATE_AGENT_DATA_IP, KDB_STMT_UPDATE_KEEPALIVE,
    KDB_STMT_SET_CREDENTIALS, KDB_STMT_UPDATE_CONNECTION_STATUS, KDB_STMT_UPDATE_STATUS_CODE,
    KDB_STMT_UPDATE_STATUS_CODE_CONNECTION, KDB_STMT_DELETE_AGENT, KDB_STMT_FIND_GROUP, KDB_STMT_INSERT_GROUP,
    KDB_STMT_SELECT_AGENT_GROUP_NAMES, KDB_STMT_INSERT_BELONG, KDB_STMT_DELETE_AGENT_BELONGS, KDB_STMT_DELETE_BELONG,
    KDB_STMT_DELETE_GROUP, KDB_STMT_SELECT_GROUP_MEMBERS, KDB_STMT_SELECT_GROUP_MEMBERS_AFTER, KDB_STMT_SELECT_GROUPS,
    KDB_STMT_SYNC_REQ_GET, KDB_STMT_SYNC_REQ_STATUS_GET, KDB_STMT_SYNC_REQ_KEEPALIVE_GET, KDB_STMT_GET_SYNC_STATUS,
    KDB_STMT_SET_SYNC_STATUS, KDB_STMT_GROUP_SYNC_REQ_GET, KDB_STMT_GROUP_SYNC_ALL_GET, KDB_STMT_GROUPS_NUMBER,
    KDB_STMT_SET_GROUP_SYNC_STATUS, KDB_STMT_MAX_PRIORITY, KDB_STMT_SELECT_AGENT_GROUP, KDB_STMT_SET_GROUP_CONTEXT,
    KDB_STMT_SELECT_GROUP_HASHES, KDB_STMT_SET_GROUP_HASH, KDB_STMT_SYNC_SET, KDB_STMT_DISTINCT_GROUPS,
    KDB_STMT_ALL_AGENTS, KDB_STMT_ALL_AGENTS_GROUPS, KDB_STMT_AGENTS_SUMMARY, KDB_STMT_AGENTS_BY_CONNECTION_STATUS,
    KDB_STMT_AGENT_INFO, KDB_STMT_AGENTS_TO_DISCONNECT, KDB_STMT_AGENT_EXISTS, KDB_STMT_PRAGMA_FOREIGN_KEYS,
    KDB_STMT_PRAGMA_SYNCHRONOUS, KDB_STMT_SIZE
};

extern const char* const kdb_global_statements[KDB_STMT_SIZE];
extern const char* const kdb_global_schema;

typedef struct kdb_t
{
    sqlite3* db;
    sqlite3_stmt* stmt[KDB_STMT_SIZE];
    char* id;
    int peer;
    std::atomic<int> refcount;
    unsigned transaction : 1;
    std::atomic<int64_t> last;
    int64_t transaction_begin_time;
    pthread_mutex_t mutex;
    bool enabled;
    // Writes answered "ok" that wait in the open transaction for their commit.
    int uncommitted;
    // Rows changed on the connection when the open transaction began.
    int64_t changes_at_begin;
} kdb_t;

// Seconds since the epoch; tests replace the clock to move time.
void TEST_kdb_set_clock(const kelto_clock_t* clock);
int64_t kdb_now(void);

kdb_t* kdb_init(const char* name);
void kdb_destroy(kdb_t* kdb);
kdb_t* kdb_open_global(void);
kdb_t* kdb_open_mitre(void);
int kdb_create_file(const char* path, const char* schema);
int kdb_create_global_file(const char* path);
int kdb_apply_schema(sqlite3* db, const char* schema);
int kdb_close(kdb_t* kdb, bool commit);
int kdb_enable_foreign_keys(sqlite3* db);
int kdb_set_synchronous_normal(kdb_t* kdb);
int kdb_set_journal_wal(kdb_t* kdb);
int kdb_user_version_get(kdb_t* kdb, int* version);
kdb_t* kdb_upgrade_global(kdb_t* kdb);
int is_readable_file(const char* path);

int kdb_prepare(sqlite3* db, const char* sql, int length, sqlite3_stmt** stmt, const char** tail);
int kdb_step(sqlite3_stmt* stmt);
int kdb_any_transaction(kdb_t* kdb, const char* sql);
int kdb_begin(kdb_t* kdb);
int kdb_commit(kdb_t* kdb);
int kdb_begin_transaction(kdb_t* kdb);
int kdb_commit_transaction(kdb_t* kdb);
// Commits the open transaction or, when that fails, undoes all of it, so that an answer of
// success stands only for what was committed: -1 with SQLite's message in *cause.
int kdb_commit_or_undo(kdb_t* kdb, std::string* cause);
// A step refused for a full disk, and a commit that kept changes: the log says when the
// disk starts refusing writes (throttled, with the count) and when they are kept again.
void kdb_disk_refused(void);
void kdb_disk_kept(void);
// True when SQLite rolled the open transaction back on its own (a full disk, an I/O
// error): the flag is cleared and the lost writes logged, so the next statement begins anew.
bool kdb_check_rollback(kdb_t* kdb);
int kdb_stmt_cache(kdb_t* kdb, int index);
sqlite3_stmt* kdb_init_stmt_in_cache(kdb_t* kdb, int index);
void kdb_finalize_all_statements(kdb_t* kdb);

int kdb_exec_stmt_silent(sqlite3_stmt* stmt);
cJSON* kdb_exec_row_stmt(sqlite3_stmt* stmt, int* status, bool single_column);
cJSON* kdb_exec_stmt(sqlite3_stmt* stmt);
// Rows while the printed array stays below limit; status SQLITE_ROW when rows were left
// out, SQLITE_DONE at the end, SQLITE_TOOBIG (null result) when the first row alone
// exceeds the limit, so no caller pages forever on it.
cJSON* kdb_exec_stmt_sized(sqlite3_stmt* stmt, size_t limit, int* status, bool single_column);
int kdb_exec_stmt_send(sqlite3_stmt* stmt, int peer);
// The rows of one SQL text, bounded like every answer; null on failure with *error (when
// given) set to SQLite's message, or to SQLite's too-big text when the rows exceed the bound.
cJSON* kdb_exec(sqlite3* db, const char* sql, const char** error);
int kdb_execute_non_select_query(kdb_t* kdb, const char* sql);
int kdb_execute_single_int_select_query(kdb_t* kdb, const char* sql, int* value);

int kdb_global_group_hash_cache(int mode, char* hash);
int kdb_calculate_stmt_checksum(kdb_t* kdb, sqlite3_stmt* stmt, char* hash);
int kdb_get_global_group_hash(kdb_t* kdb, char* hash);

// Pool of handles by name; a handle taken from it is locked until it is left.
void kdb_pool_init(void);
kdb_t* kdb_pool_get(const char* name);
kdb_t* kdb_pool_get_or_create(const char* name);
void kdb_pool_leave(kdb_t* kdb);
// Gives the handle back without stamping its last use: the maintenance walks only look.
void kdb_pool_leave_unused(kdb_t* kdb);
char** kdb_pool_keys(void);
void kdb_pool_clean(void);
int kdb_pool_size(void);
