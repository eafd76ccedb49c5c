// The SQLite wrapper: owned or borrowed connections, prepared statements, bound
// parameters checked before a step, errors carrying SQLite's own message.
#include <sqlite3_wrapper/sqlite3Wrapper.hpp>

#include <cstring>

#include <sqlite3.h>

namespace SQLite3Wrapper
{
namespace
{
constexpr const char* NOT_INITIALIZED = "SQLite not initialized.";
} // namespace

void Connection::connectionDeleter(sqlite3* handle)
{
    if (handle != nullptr)
    {
        // The v2 call accepts a connection that still has unfinalized statements and puts off the
        // real close until the last of them is finalized.
        sqlite3_close_v2(handle);
    }
}

Connection::Connection()
    : m_owned(nullptr, &connectionDeleter)
{
}

// m_owned stays empty, so destroying this object leaves the borrowed handle open for its owner.
Connection::Connection(sqlite3* borrowed)
    : m_owned(nullptr, &connectionDeleter)
    , m_borrowed(borrowed)
{
}

Connection::Connection(OwnedHandle owned)
    : m_owned(std::move(owned))
{
}

// Throws rather than returning null, so callers can pass the result straight to SQLite.
sqlite3* Connection::db() const
{
    if (m_borrowed != nullptr)
    {
        return m_borrowed;
    }
    if (m_owned)
    {
        return m_owned.get();
    }
    throw Sqlite3Error(NOT_INITIALIZED);
}

std::string Connection::errorMessage() const
{
    // Checked here because db() would throw, while this method is used to build the text of other
    // exceptions.
    if (m_borrowed == nullptr && !m_owned)
    {
        return NOT_INITIALIZED;
    }
    return sqlite3_errmsg(db());
}

void Connection::execute(const std::string& sql) const
{
    // Statements run in order and stop at the first failure; those before it keep their effect
    // unless a transaction is rolled back. No message buffer is requested, as the text is read
    // from the connection.
    if (sqlite3_exec(db(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    {
        throw Sqlite3Error(errorMessage());
    }
}

void Statement::statementDeleter(sqlite3_stmt* handle)
{
    if (handle != nullptr)
    {
        sqlite3_finalize(handle);
    }
}

// Only a reference to the connection is kept, for error texts, so the connection must outlive the
// statement.
Statement::Statement(const Connection& connection, std::string_view sql)
    : m_connection(connection)
    , m_handle(nullptr, &statementDeleter)
{
    sqlite3_stmt* handle = nullptr;
    // The length is passed, so the view needs no terminator. With no tail pointer, only the first
    // statement in sql is compiled and the rest is ignored.
    if (sqlite3_prepare_v2(connection.db(), sql.data(), static_cast<int>(sql.size()), &handle, nullptr) != SQLITE_OK)
    {
        statementDeleter(handle);
        throw Sqlite3Error(connection.errorMessage());
    }
    m_handle.reset(handle);
    m_parameterCount = sqlite3_bind_parameter_count(handle);
}

Statement::~Statement()
{
    if (m_handle)
    {
        sqlite3_reset(m_handle.get());
    }
}

void Statement::checkBind(int result)
{
    if (result != SQLITE_OK)
    {
        throw Sqlite3Error(m_connection.errorMessage());
    }
    // Counts successful calls, not distinct indexes, so each parameter is bound once between
    // resets. Binding index 1 twice in a one-parameter statement gives 2 against 1, and step()
    // returns SQLITE_ERROR.
    ++m_boundCount;
}

void Statement::bind(int index, int value)
{
    checkBind(sqlite3_bind_int(m_handle.get(), index, value));
}

void Statement::bind(int index, std::int64_t value)
{
    checkBind(sqlite3_bind_int64(m_handle.get(), index, value));
}

// SQLITE_TRANSIENT makes SQLite copy the text during the call, so the view may expire right
// afterwards.
void Statement::bind(int index, std::string_view value)
{
    // An empty view may carry a null pointer, which SQLite would bind as NULL.
    checkBind(sqlite3_bind_text(
        m_handle.get(), index, value.empty() ? "" : value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
}

void Statement::bind(int index, const std::optional<std::string>& value)
{
    if (value)
    {
        // The explicit view selects the text overload; a plain std::string converts to both the
        // view and the optional, which would be ambiguous.
        bind(index, std::string_view(*value));
    }
    else
    {
        // A missing value still counts as bound, so step() accepts it and the parameter is NULL,
        // unlike an empty string, which stays text.
        checkBind(sqlite3_bind_null(m_handle.get(), index));
    }
}

int Statement::step() const
{
    // SQLite itself would run with unbound parameters as NULL; this stops the statement before it
    // does.
    if (m_boundCount != m_parameterCount)
    {
        return SQLITE_ERROR;
    }
    const auto result = sqlite3_step(m_handle.get());
    if (result != SQLITE_ROW && result != SQLITE_DONE && result != SQLITE_OK)
    {
        throw Sqlite3Error(m_connection.errorMessage());
    }
    return result;
}

template<>
std::string Statement::value<std::string>(int column) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_handle.get(), column));
    // A NULL column gives a null pointer and reads as an empty string; isNull() tells the two
    // apart.
    return text == nullptr ? std::string() : std::string(text, std::strlen(text));
}

template<>
int Statement::value<int>(int column) const
{
    // SQLite converts NULL to 0 here, so a stored 0 looks the same unless isNull() is asked.
    return sqlite3_column_int(m_handle.get(), column);
}

template<>
std::int64_t Statement::value<std::int64_t>(int column) const
{
    return sqlite3_column_int64(m_handle.get(), column);
}

bool Statement::isNull(int column) const
{
    // Ask this before value(): reading a column as another type may convert it, after which SQLite
    // leaves the reported type undefined.
    return sqlite3_column_type(m_handle.get(), column) == SQLITE_NULL;
}

void Statement::reset()
{
    sqlite3_reset(m_handle.get());
    // SQLite keeps the old bindings across a reset, but zeroing the count makes step() refuse
    // until all parameters are bound anew, so stale values aren't reused.
    m_boundCount = 0;
}

} // namespace SQLite3Wrapper
