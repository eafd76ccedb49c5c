// The database daemon tests' fixture: a temporary home with its databases, and kdb_parse.
#pragma once
// A temporary home with queue/db and backup/db; requests go through kdb_parse.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <kelto_db/kdb_db.h>
#include <kelto_db/kdb_protocol.h>
#include <kelto_db/kdb_state.h>

// Runs a test inside its own temporary working directory, under a clock that stands still until a
// test changes this variable. SetUp moves into the directory before creating the relative queue,
// backup and var paths, then installs the clock and resets the pool, state and sync cursor. Tests
// talk to the daemon code through query, and TearDown closes the pooled databases before it leaves
// and deletes the directory.
inline int64_t g_fake_now = 1700000000;
inline time_t fakeClock()
{
    return g_fake_now;
}

class KdbHome : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kdb-test-XXXXXX";
        m_home = mkdtemp(pattern);
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(m_home);
        std::filesystem::create_directories("queue/db");
        std::filesystem::create_directories("backup/db");
        std::filesystem::create_directories("var/db");
        g_fake_now = 1700000000;
        // Static, so the address handed over stays valid after SetUp returns.
        static const kelto_clock_t clock {fakeClock, nullptr, nullptr};
        TEST_kdb_set_clock(&clock);
        kdb_pool_init();
        TEST_kdb_state_reset();
        TEST_kdb_reset_sync_cursor();
    }

    void TearDown() override
    {
        closeAll();
        TEST_kdb_set_clock(nullptr);
        std::filesystem::current_path(m_previous);
        std::filesystem::remove_all(m_home);
    }

    static void closeAll()
    {
        char** keys = kdb_pool_keys();
        for (char** key = keys; *key; ++key)
        {
            if (kdb_t* kdb = kdb_pool_get(*key))
            {
                kdb_close(kdb, true);
                kdb_pool_leave(kdb);
            }
            free(*key);
        }
        free(keys);
        kdb_pool_clean();
    }

    std::string query(const std::string& request, int peer = -1)
    {
        std::string copy = request;
        std::string answer(KDB_ANSWER_SIZE, '\0');
        kdb_parse(copy.data(), answer.data(), peer);
        // Building the result from c_str() ends it at the first NUL, which drops the unused rest
        // of the buffer.
        return answer.c_str();
    }

    // Both strings go into the JSON unescaped: a quote in name must arrive already escaped, and
    // extra must begin with its own comma.
    void insertAgent(int id, const std::string& name = "", const std::string& extra = "")
    {
        const std::string agent_name = name.empty() ? "agent" + std::to_string(id) : name;
        ASSERT_EQ(query("global insert-agent {\"id\":" + std::to_string(id) + ",\"name\":\"" + agent_name
                        + "\",\"date_add\":1600000000" + extra + "}"),
                  "ok");
    }

    std::filesystem::path m_home;
    std::filesystem::path m_previous;
};
