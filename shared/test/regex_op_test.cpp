// Tests of the POSIX regex calls, and of the SQL regexp function on a real connection.
#include <gtest/gtest.h>

#include <string>

#include <sqlite3.h>

#include <shared/regex_op.h>

namespace
{
// Checks the regex calls directly and through SQLite, where w_sql_regex serves as the regexp
// function of an in-memory database. TV_PRegex takes the text first and w_regexec the pattern
// first; both give 0 for a null text or a pattern that does not compile, just as for no match. The
// SQL function reports a bad pattern as an error instead.
TEST(PosixRegex, MatchesAndRefusals)
{
    EXPECT_EQ(TV_PRegex("Ubuntu 22.04", "[0-9]+\\.[0-9]+"), 1);
    EXPECT_EQ(TV_PRegex("Ubuntu", "^[0-9]"), 0);
    EXPECT_EQ(TV_PRegex(nullptr, "a"), 0);
    EXPECT_EQ(TV_PRegex("a", "(a"), 0);
    regmatch_t slots[3];
    ASSERT_EQ(w_regexec("^([0-9]+)-[Ss][Pp]([0-9]+)$", "15-SP4", 3, slots), 1);
    // Slot 0 is the whole match, so slot 2 is the second group: offsets 5 to 6 of "15-SP4", the
    // "4".
    EXPECT_EQ(std::string("15-SP4").substr(slots[2].rm_so, slots[2].rm_eo - slots[2].rm_so), "4");
    EXPECT_EQ(w_regexec("[", "a", 0, nullptr), 0);
    EXPECT_EQ(w_regexec("a", nullptr, 0, nullptr), 0);
}

class SqlRegex : public ::testing::Test
{
protected:
    sqlite3* m_db = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(sqlite3_open(":memory:", &m_db), SQLITE_OK);
        // The -1 lets any number of arguments through, so the wrong count below reaches the
        // function's own check. SQLite turns X REGEXP Y into regexp(Y, X), which puts the pattern
        // first.
        ASSERT_EQ(sqlite3_create_function(m_db, "regexp", -1, SQLITE_UTF8, nullptr, w_sql_regex, nullptr, nullptr),
                  SQLITE_OK);
    }
    void TearDown() override { sqlite3_close(m_db); }

    // The result as text, or the error message.
    std::string query(const char* sql)
    {
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr), SQLITE_OK) << sql;
        std::string out;
        if (sqlite3_step(stmt) == SQLITE_ROW)
        {
            // The text belongs to the statement, so it is copied before the finalize. A query must
            // not yield NULL here.
            out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        }
        else
        {
            out = sqlite3_errmsg(m_db);
        }
        sqlite3_finalize(stmt);
        return out;
    }
};

TEST_F(SqlRegex, OnARealConnection)
{
    struct Case
    {
        const char* sql;
        const char* result;
    } cases[] = {
        {"SELECT 'web01' REGEXP '^web[0-9]+$'", "1"},
        {"SELECT regexp('^db', 'web01')", "0"},
        {"SELECT regexp(NULL, NULL)", "1"},
        {"SELECT regexp(NULL, 'a')", "0"},
        {"SELECT regexp('a', NULL)", "0"},
        {"SELECT regexp('(a', 'a')", "regexp(): could not compile '(a'.\n"},
        {"SELECT regexp('a', 'b', 'c')", "regexp(): invalid arguments.\n"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(query(c.sql), c.result) << c.sql;
    }
    ASSERT_EQ(sqlite3_exec(m_db, "CREATE TABLE agent(name TEXT); INSERT INTO agent VALUES ('web01'), ('db01'), ('web02');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(query("SELECT count(*) FROM agent WHERE name REGEXP '^web'"), "2");
}
} // namespace
