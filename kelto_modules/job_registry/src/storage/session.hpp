// StoreSession, the tasks store's open database and its prepared statements.
#pragma once

#include <array>
#include <memory>
#include <string>

#include <sqlite3.h>

#include <sqlite3_wrapper/sqlite3Wrapper.hpp>

#include "statements.hpp"

namespace job_registry::storage
{

// The open database and its statement table; members go in reverse order, so statements before the handle.
class StoreSession
{
public:
    StoreSession(const std::string& path, int busyTimeoutMs);

    // Prepared on first use, reset, and marked used until releaseStatements.
    SQLite3Wrapper::Statement& stmt(Stmt statement);
    // An unreset statement keeps a read snapshot, which stops the truncating checkpoint.
    void releaseStatements();

    sqlite3* db() const { return m_handle.get(); }
    const SQLite3Wrapper::Connection& connection() const { return m_connection; }

private:
    struct SqliteDeleter
    {
        void operator()(sqlite3* handle) const;
    };

    static sqlite3* openHandle(const std::string& path);

    std::unique_ptr<sqlite3, SqliteDeleter> m_handle;
    SQLite3Wrapper::Connection m_connection;
    std::array<std::unique_ptr<SQLite3Wrapper::Statement>, STMT_COUNT> m_statements;
    std::array<bool, STMT_COUNT> m_used {};
};

} // namespace job_registry::storage
