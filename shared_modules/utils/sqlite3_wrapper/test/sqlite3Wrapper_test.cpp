// Tests of the SQLite wrapper on an in-memory database: unbound parameters, out-of-range
// binds, text round trips, failure messages, a connection without a handle.
#include <sqlite3_wrapper/sqlite3Wrapper.hpp>

#include <gtest/gtest.h>
#include <sqlite3.h>

using SQLite3Wrapper::Connection;
using SQLite3Wrapper::Sqlite3Error;
using SQLite3Wrapper::Statement;

namespace
{
// Checks the SQLite wrapper against fresh in-memory databases, so no test sees rows left by
// another. Handles opened here go to a Connection together with its deleter, which ties closing to
// the owner. The fixture creates table T and counts its rows through a separate statement, which
// lets a test see whether an insert really ran. The later tests work without the fixture and cover
// a connection with no handle and one that only borrows it.
Connection::OwnedHandle openMemory()
{
    sqlite3* handle = nullptr;
    EXPECT_EQ(sqlite3_open(":memory:", &handle), SQLITE_OK);
    return Connection::OwnedHandle(handle, &Connection::connectionDeleter);
}

// The framework builds a new fixture for each test, so every test starts with an empty T. The
// table has no constraints, so NULL texts and repeated values are accepted.
class SqliteWrapperTest : public ::testing::Test
{
protected:
    SqliteWrapperTest()
        : m_connection(openMemory())
    {
        m_connection.execute("CREATE TABLE T (A TEXT, B INTEGER);");
    }

    std::int64_t rows()
    {
        // The counting statement is local, so it ends with this call and does not disturb an
        // insert the test is still holding.
        Statement count(m_connection, "SELECT COUNT(*) FROM T;");
        EXPECT_EQ(count.step(), SQLITE_ROW);
        return count.value<std::int64_t>(0);
    }

    // Statements are locals of the test bodies and therefore end before this connection does.
    Connection m_connection;
};
} // namespace

TEST_F(SqliteWrapperTest, StepRefusesUntilEveryParameterIsBound)
{
    Statement insert(m_connection, "INSERT INTO T (A, B) VALUES (?, ?);");
    ASSERT_EQ(insert.parameterCount(), 2);
    insert.bind(1, std::string_view("a"));
    // One of two parameters is bound, so the step reports an error code instead of throwing, and
    // the row count shows that nothing was inserted.
    EXPECT_EQ(insert.step(), SQLITE_ERROR);
    EXPECT_EQ(rows(), 0);

    // The value 1099511627776 does not fit in 32 bits, so this goes through the 64-bit bind.
    insert.bind(2, std::int64_t {1} << 40);
    EXPECT_EQ(insert.step(), SQLITE_DONE);
    EXPECT_EQ(rows(), 1);

    // After a reset the old values stay in SQLite, but the guard asks for them anew.
    insert.reset();
    EXPECT_EQ(insert.boundCount(), 0);
    EXPECT_EQ(insert.step(), SQLITE_ERROR);
    EXPECT_EQ(rows(), 1);
    // An empty optional counts as a bound value, so the guard lets the next step through.
    insert.bind(1, std::optional<std::string> {});
    insert.bind(2, 7);
    EXPECT_EQ(insert.step(), SQLITE_DONE);
    EXPECT_EQ(rows(), 2);
}

TEST_F(SqliteWrapperTest, BindOutOfRangeThrowsSqliteTextAndDoesNotCount)
{
    Statement insert(m_connection, "INSERT INTO T (A, B) VALUES (?, ?);");
    try
    {
        // Parameters are numbered from 1, so with two of them index 3 is the first one past the
        // end.
        insert.bind(3, 1);
        FAIL() << "bind beyond the parameters succeeded";
    }
    catch (const Sqlite3Error& error)
    {
        EXPECT_STREQ(error.what(), "column index out of range");
    }
    // A failed bind must leave the count alone, or the step guard could be satisfied by values
    // that never arrived.
    EXPECT_EQ(insert.boundCount(), 0);
}

TEST_F(SqliteWrapperTest, TextValuesRoundTrip)
{
    {
        // One statement inserts three rows: odd parameters fill A and even ones fill B, which
        // later fixes the reading order. The inner scope ends the insert before the select starts.
        Statement insert(m_connection, "INSERT INTO T (A, B) VALUES (?, ?), (?, ?), (?, ?);");
        // The bound text is copied: the buffer may go before the step.
        std::string transient = "copied";
        insert.bind(1, std::string_view(transient));
        // The new text has the same six characters' length, so a bind that kept only the pointer
        // would show up as XXXXXX in the select.
        transient.assign("XXXXXX");
        insert.bind(2, 1);
        insert.bind(3, std::optional<std::string> {});
        insert.bind(4, 2);
        insert.bind(5, std::string_view(""));
        insert.bind(6, 3);
        ASSERT_EQ(insert.step(), SQLITE_DONE);
    }
    Statement select(m_connection, "SELECT A FROM T ORDER BY B;");
    ASSERT_EQ(select.step(), SQLITE_ROW);
    EXPECT_EQ(select.value<std::string>(0), "copied");
    ASSERT_EQ(select.step(), SQLITE_ROW);
    EXPECT_TRUE(select.isNull(0));
    // NULL reads as an empty string, so only isNull tells it apart from a stored empty text.
    EXPECT_EQ(select.value<std::string>(0), "");
    ASSERT_EQ(select.step(), SQLITE_ROW);
    EXPECT_FALSE(select.isNull(0)) << "an empty text must not bind as NULL";
    EXPECT_EQ(select.step(), SQLITE_DONE);
}

TEST_F(SqliteWrapperTest, FailuresCarrySqliteMessage)
{
    try
    {
        Statement broken(m_connection, "SELEC 1;");
        FAIL() << "a syntax error prepared";
    }
    catch (const Sqlite3Error& error)
    {
        EXPECT_STREQ(error.what(), "near \"SELEC\": syntax error");
    }
    EXPECT_THROW(m_connection.execute("INSERT INTO Missing VALUES (1);"), Sqlite3Error);

    m_connection.execute("CREATE TABLE U (K INTEGER PRIMARY KEY);");
    m_connection.execute("INSERT INTO U VALUES (1);");
    // Preparing succeeds because SQLite checks the key constraint only when the statement runs.
    Statement duplicate(m_connection, "INSERT INTO U VALUES (1);");
    try
    {
        duplicate.step();
        FAIL() << "a duplicate key stepped";
    }
    catch (const Sqlite3Error& error)
    {
        EXPECT_STREQ(error.what(), "UNIQUE constraint failed: U.K");
        // The extended code is read before another call on the connection can replace it; it
        // separates a primary key clash from other constraint failures.
        EXPECT_EQ(sqlite3_extended_errcode(m_connection.db()), SQLITE_CONSTRAINT_PRIMARYKEY);
    }
}

TEST(SqliteWrapperConnection, WithoutHandleEveryUseThrows)
{
    const Connection empty;
    // Takes any callable, so that accessor, execute and statement construction are all held to the
    // same exception type and text.
    const auto expectNotInitialized = [](const auto& use)
    {
        try
        {
            use();
            FAIL() << "an empty connection was used";
        }
        catch (const Sqlite3Error& error)
        {
            EXPECT_STREQ(error.what(), "SQLite not initialized.");
        }
    };
    expectNotInitialized([&] { empty.db(); });
    expectNotInitialized([&] { empty.execute("SELECT 1;"); });
    expectNotInitialized([&] { Statement statement(empty, "SELECT 1;"); });
}

TEST(SqliteWrapperConnection, BorrowedHandleStaysOpen)
{
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &handle), SQLITE_OK);
    {
        Connection borrowing(handle);
        // An in-memory database vanishes when its handle closes, so the insert after this scope
        // succeeds only if table T survived the borrower.
        borrowing.execute("CREATE TABLE T (A);");
    }
    // Still usable: the borrowing connection did not close it.
    EXPECT_EQ(sqlite3_exec(handle, "INSERT INTO T VALUES (1);", nullptr, nullptr, nullptr), SQLITE_OK);
    // The test opened the handle and stays its owner, so it closes it here.
    sqlite3_close_v2(handle);
}
