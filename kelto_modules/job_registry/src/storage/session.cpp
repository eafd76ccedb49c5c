// The store's session: the database file opened private, and its statement table.
#include "session.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace job_registry::storage
{
namespace
{
// Opens the database file with a fixed mode and hands out its prepared statements by enumeration
// value. Opening creates the file first, then lets SQLite open it, then sets the mode again for a
// file that already existed; the in-memory path skips both file steps. Statements are prepared
// once and reused, and a used mark records which ones releaseStatements has to reset.
constexpr const char* MEMORY_PATH = ":memory:";
constexpr mode_t FILE_MODE = 0640;

std::string openFailure(const std::string& path, int code)
{
    return "Failed to open tasks database at '" + path + "': " + sqlite3_errstr(code);
}

// SQLite would create the file under the process umask and widen it only afterwards; the WAL and shared-memory
// files take the main file's mode, so creating it with its mode first leaves no window for any of them.
void createWithMode(const std::string& path)
{
    // O_EXCL makes creation and the existence test one step: an existing file gives EEXIST and is
    // left for the constructor's chmod.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, FILE_MODE);
    if (fd < 0)
    {
        if (errno == EEXIST)
        {
            return;
        }
        throw std::runtime_error(openFailure(path, SQLITE_CANTOPEN) + " - " + std::strerror(errno));
    }
    // The umask can remove bits from the mode given to open, for example 0077 turns 0640 into
    // 0600, so the mode is set again on the descriptor.
    const bool modeSet = ::fchmod(fd, FILE_MODE) == 0;
    ::close(fd);
    if (!modeSet)
    {
        ::unlink(path.c_str());
        throw std::runtime_error("Failed to set permissions on tasks database '" + path + "'");
    }
}
} // namespace

void StoreSession::SqliteDeleter::operator()(sqlite3* handle) const
{
    if (handle != nullptr)
    {
        sqlite3_close_v2(handle);
    }
}

sqlite3* StoreSession::openHandle(const std::string& path)
{
    if (path != MEMORY_PATH)
    {
        createWithMode(path);
    }
    sqlite3* handle = nullptr;
    const int result = sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (result != SQLITE_OK)
    {
        auto message = openFailure(path, result);
        // SQLite usually returns a handle even when opening fails; it carries the detailed message
        // and must still be closed.
        if (handle != nullptr)
        {
            message.append(" - ").append(sqlite3_errmsg(handle));
            sqlite3_close_v2(handle);
        }
        throw std::runtime_error(message);
    }
    return handle;
}

StoreSession::StoreSession(const std::string& path, int busyTimeoutMs)
    : m_handle(openHandle(path))
    , m_connection(m_handle.get())
{
    sqlite3_busy_timeout(m_handle.get(), busyTimeoutMs);
    // Covers a file from an earlier run, whose mode createWithMode did not touch. A throw here
    // still closes the database, as the handle member is already built.
    if (path != MEMORY_PATH && ::chmod(path.c_str(), FILE_MODE) != 0)
    {
        throw std::runtime_error("Failed to set permissions on tasks database '" + path + "'");
    }
}

SQLite3Wrapper::Statement& StoreSession::stmt(Stmt statement)
{
    const auto index = static_cast<std::size_t>(statement);
    // Looked up before the slot is touched, because this call throws on a value outside the table
    // and so guards the array access below.
    const auto text = statementText(statement);
    auto& slot = m_statements[index];
    if (!slot)
    {
        slot = std::make_unique<SQLite3Wrapper::Statement>(m_connection, text);
    }
    // Ends any earlier use of this statement, so a caller must not ask for the same one again
    // while still reading its rows.
    slot->reset();
    m_used[index] = true;
    return *slot;
}

void StoreSession::releaseStatements()
{
    for (std::size_t index = 0; index < STMT_COUNT; ++index)
    {
        if (m_used[index])
        {
            m_statements[index]->reset();
            m_used[index] = false;
        }
    }
}

} // namespace job_registry::storage
