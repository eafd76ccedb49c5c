// SqliteTaskStore: pragmas, schema version, metadata, commit windows and checkpoints.
#include <job_registry/sqliteTaskStore.hpp>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include <sqlite3.h>

#include "moduleLogFns.hpp"
#include "rowCodec.hpp"
#include "schema.hpp"
#include "session.hpp"

namespace job_registry::storage
{

SqliteTaskStore::SqliteTaskStore(Options options)
    : m_path(std::move(options.path))
    , m_commitWindowMs(options.commitWindowMs)
    , m_steadyClock(std::move(options.steadyClock))
    , m_wallClock(std::move(options.wallClock))
    , m_session(std::make_unique<StoreSession>(m_path, options.busyTimeoutMs))
{
    applyPragmas();
    applySchema();
    migrate();
    for (std::size_t index = 0; index < STMT_COUNT; ++index)
    {
        m_session->stmt(static_cast<Stmt>(index));
    }
    m_session->releaseStatements();
}

SqliteTaskStore::~SqliteTaskStore()
{
    // An exception leaving a destructor would end the process, so a failed last commit is only
    // logged.
    try
    {
        flushWrites();
    }
    catch (const std::exception& e)
    {
        Log::error(moduleLogFn(),
                   "Could not commit the last batched writes to the tasks database, they are lost: %s",
                   KELTO_LOG_SITE,
                   e.what());
    }
}

void SqliteTaskStore::applyPragmas()
{
    const auto& connection = m_session->connection();
    // This mode takes effect without a full VACUUM only while the database has no tables, so it
    // comes before the schema script; compactStep depends on it.
    connection.execute("PRAGMA auto_vacuum=INCREMENTAL;");
    connection.execute("PRAGMA journal_mode=WAL;");
    // FULL syncs the WAL at each commit, which is the cost that windowed commits spread over
    // several writes.
    connection.execute("PRAGMA synchronous=FULL;");
    connection.execute("PRAGMA foreign_keys=OFF;");
    connection.execute("PRAGMA journal_size_limit=" + std::to_string(4096000) + ";");
}

void SqliteTaskStore::applySchema()
{
    m_session->connection().execute(SCHEMA_SCRIPT);
}

void SqliteTaskStore::migrate()
{
    std::int64_t version = 0;
    {
        // The inner block finalizes the query before the version is written below. A new database
        // reads as version 0.
        Statement query(m_session->connection(), "PRAGMA user_version;");
        if (query.step() == SQLITE_ROW)
        {
            version = query.value<std::int64_t>(0);
        }
    }
    if (version > SCHEMA_VERSION)
    {
        throw std::runtime_error("tasks database is at schema version " + std::to_string(version)
                                 + ", newer than this build understands (" + std::to_string(SCHEMA_VERSION)
                                 + "). Refusing to open it.");
    }
    if (version != SCHEMA_VERSION)
    {
        m_session->connection().execute("PRAGMA user_version = " + std::to_string(SCHEMA_VERSION) + ";");
    }
}

void SqliteTaskStore::beginIfNeededLocked()
{
    if (!m_inTransaction)
    {
        // IMMEDIATE takes the write lock at the start, so contention shows up here and not halfway
        // through a call. The flag is set only after this succeeds, so a failed begin leaves no
        // transaction recorded.
        m_session->connection().execute("BEGIN IMMEDIATE;");
        m_inTransaction = true;
        m_transactionStartNs = m_steadyClock();
    }
}

bool SqliteTaskStore::noticeTransactionEndedLocked()
{
    // Autocommit reads 0 while a transaction is open. A nonzero value with the flag still set
    // means SQLite ended it itself, as it can on a full disk or an I/O error.
    if (!m_inTransaction || sqlite3_get_autocommit(m_session->db()) == 0)
    {
        return false;
    }
    m_inTransaction = false;
    Log::error(moduleLogFn(),
               "The tasks database rolled back the open write transaction itself (%s): the writes batched since "
               "the last commit were lost",
               KELTO_LOG_SITE,
               sqlite3_errmsg(m_session->db()));
    return true;
}

void SqliteTaskStore::commitLocked()
{
    if (!m_inTransaction)
    {
        return;
    }
    try
    {
        m_session->connection().execute("COMMIT;");
    }
    catch (...)
    {
        // Still open unless SQLite ended it: the next commit point tries again.
        noticeTransactionEndedLocked();
        throw;
    }
    m_inTransaction = false;
}

void SqliteTaskStore::rollbackLocked()
{
    if (!m_inTransaction)
    {
        return;
    }
    try
    {
        m_session->connection().execute("ROLLBACK;");
    }
    catch (...)
    {
        // Nothing more can be done for a transaction that will not roll back; the flag must not stay set.
    }
    m_inTransaction = false;
}

void SqliteTaskStore::commitByRuleLocked(CommitRule rule)
{
    // The window counts from the start of the transaction, not from the last write. With a window
    // of 200 ms, a write 150 ms in stays batched and one at 210 ms commits them all. No timer runs
    // here: without another write, the batch waits for a flush, checkpoint or compaction.
    if (rule == CommitRule::Immediate
        || m_steadyClock() - m_transactionStartNs
               >= std::chrono::nanoseconds(std::chrono::milliseconds(m_commitWindowMs)).count())
    {
        commitLocked();
    }
}

void SqliteTaskStore::flushWrites()
{
    std::lock_guard lock(m_mutex);
    m_session->releaseStatements();
    commitLocked();
}

bool SqliteTaskStore::checkpointWal()
{
    std::lock_guard lock(m_mutex);
    m_session->releaseStatements();
    commitLocked();
    // The truncating checkpoint cannot run inside this connection's own write transaction, which
    // is why the commit comes first.
    const auto result =
        sqlite3_wal_checkpoint_v2(m_session->db(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    if (result == SQLITE_OK)
    {
        return false;
    }
    // True tells the caller that a reader or writer was in the way and the checkpoint should be
    // tried again; false above means it finished.
    if (result == SQLITE_BUSY || result == SQLITE_LOCKED)
    {
        return true;
    }
    throw std::runtime_error(std::string("Failed to checkpoint the tasks database WAL: ")
                             + sqlite3_errmsg(m_session->db()));
}

std::int64_t SqliteTaskStore::compactStep(int maxPages)
{
    std::lock_guard lock(m_mutex);
    m_session->releaseStatements();
    commitLocked();
    // SQLite takes a count below 1 as the whole free list, so 0 or a negative value is raised to 1
    // to keep the step small. The result is the number of free pages still left, 0 when nothing
    // remains to reclaim.
    m_session->connection().execute("PRAGMA incremental_vacuum(" + std::to_string(std::max(maxPages, 1)) + ");");
    Statement freePages(m_session->connection(), "PRAGMA freelist_count;");
    return singleCount(freePages);
}

} // namespace job_registry::storage
