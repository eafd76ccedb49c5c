// ReadScope and WriteScope, the frames of the tasks store's reads and writes.
#pragma once

#include <job_registry/sqliteTaskStore.hpp>

#include "session.hpp"

namespace job_registry::storage
{

// Reads release their statements however they end, so no snapshot stays open.
class SqliteTaskStore::ReadScope
{
public:
    explicit ReadScope(StoreSession& session)
        : m_session(session)
    {
    }
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;
    ~ReadScope() { m_session.releaseStatements(); }

private:
    StoreSession& m_session;
};

// The frame of one write: joins or opens the transaction and runs the call's statements in a savepoint.
// Leaving without commit() undoes the call's own changes and keeps the earlier windowed writes.
class SqliteTaskStore::WriteScope
{
public:
    explicit WriteScope(SqliteTaskStore& store);
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;
    ~WriteScope();

    void commit(CommitRule rule);

private:
    void undo() noexcept;

    SqliteTaskStore& m_store;
    bool m_joined;
    bool m_finished {false};
};

} // namespace job_registry::storage
