// The store's write scopes: savepoints, commits by rule and undoing one call's changes.
#include "storeScopes.hpp"

#include <sqlite3.h>

#include "moduleLogFns.hpp"

namespace job_registry::storage
{
namespace
{
constexpr const char* SAVEPOINT = "SAVEPOINT task_store_write;";
constexpr const char* RELEASE_SAVEPOINT = "RELEASE task_store_write;";
constexpr const char* ROLLBACK_TO_SAVEPOINT = "ROLLBACK TO task_store_write;";
} // namespace

SqliteTaskStore::WriteScope::WriteScope(SqliteTaskStore& store)
    : m_store(store)
    , m_joined(store.m_inTransaction)
{
    m_store.beginIfNeededLocked();
    try
    {
        m_store.m_session->connection().execute(SAVEPOINT);
    }
    catch (...)
    {
        if (!m_store.noticeTransactionEndedLocked() && !m_joined)
        {
            m_store.rollbackLocked();
        }
        throw;
    }
}

SqliteTaskStore::WriteScope::~WriteScope()
{
    if (!m_finished)
    {
        undo();
    }
}

void SqliteTaskStore::WriteScope::commit(CommitRule rule)
{
    m_store.m_session->releaseStatements();
    m_store.m_session->connection().execute(RELEASE_SAVEPOINT);
    m_finished = true;
    m_store.commitByRuleLocked(rule);
}

void SqliteTaskStore::WriteScope::undo() noexcept
{
    auto& session = *m_store.m_session;
    session.releaseStatements();
    if (m_store.noticeTransactionEndedLocked())
    {
        return;
    }
    try
    {
        session.connection().execute(ROLLBACK_TO_SAVEPOINT);
        session.connection().execute(RELEASE_SAVEPOINT);
    }
    catch (const std::exception& e)
    {
        if (m_store.noticeTransactionEndedLocked())
        {
            return;
        }
        // The savepoint cannot be undone alone: give up the whole batch rather than keep a half-done call.
        Log::error(moduleLogFn(),
                   "Could not undo a failed write to the tasks database (%s): the uncommitted batch is rolled back",
                   KELTO_LOG_SITE,
                   e.what());
        m_store.rollbackLocked();
        return;
    }
    if (!m_joined)
    {
        // Nothing earlier waits in the transaction: end it and free the write lock.
        m_store.rollbackLocked();
    }
}

} // namespace job_registry::storage
