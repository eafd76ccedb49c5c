// The SQLite connection and statement wrapper of sqlite3Wrapper.cpp, for the database
// daemon and the job registry.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace SQLite3Wrapper
{

// Carries SQLite's own message, copied when raised so it outlives the connection.
class Sqlite3Error : public std::exception
{
public:
    explicit Sqlite3Error(std::string message)
        : m_message(std::move(message))
    {
    }

    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

// One database connection over a handle it owns or one that somebody else owns and closes.
class Connection
{
public:
    static void connectionDeleter(sqlite3* handle);
    using OwnedHandle = std::unique_ptr<sqlite3, decltype(&connectionDeleter)>;

    // Neither handle: every use throws "SQLite not initialized.".
    Connection();
    explicit Connection(sqlite3* borrowed);
    explicit Connection(OwnedHandle owned);

    sqlite3* db() const;

    // Runs one or more statements without a row callback.
    void execute(const std::string& sql) const;

    // The connection's current error text, or the not-initialised text when there is no handle.
    std::string errorMessage() const;

private:
    OwnedHandle m_owned;
    sqlite3* m_borrowed {nullptr};
};

// A prepared statement that refuses to run until every parameter is bound.
class Statement
{
public:
    static void statementDeleter(sqlite3_stmt* handle);

    Statement(const Connection& connection, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bind(int index, int value);
    void bind(int index, std::int64_t value);
    void bind(int index, std::string_view value);
    void bind(int index, const std::optional<std::string>& value);

    // SQLITE_ROW, SQLITE_DONE or SQLITE_OK; SQLITE_ERROR without running while parameters are missing.
    int step() const;

    template<typename T>
    T value(int column) const;

    bool isNull(int column) const;

    void reset();

    int parameterCount() const { return m_parameterCount; }
    int boundCount() const { return m_boundCount; }

private:
    void checkBind(int result);

    const Connection& m_connection;
    std::unique_ptr<sqlite3_stmt, decltype(&statementDeleter)> m_handle;
    int m_parameterCount {0};
    int m_boundCount {0};
};

template<>
std::string Statement::value<std::string>(int column) const;
template<>
int Statement::value<int>(int column) const;
template<>
std::int64_t Statement::value<std::int64_t>(int column) const;

} // namespace SQLite3Wrapper
