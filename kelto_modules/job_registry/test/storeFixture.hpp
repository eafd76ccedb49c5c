// StoreTest, the job registry tests' fixture: a store file, a moved clock, captured logs.
#pragma once

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <job_registry/sqliteTaskStore.hpp>
#include <module_log/moduleLog.hpp>
#include <tempDir.hpp>
#include <sqlite3_wrapper/sqlite3Wrapper.hpp>

namespace job_registry::test
{

// A steady clock the test moves by hand.
struct ManualClock
{
    std::chrono::steady_clock::time_point now {std::chrono::steady_clock::time_point {} + std::chrono::hours(1)};
    void advance(std::chrono::milliseconds by) { now += by; }
};

// The lines the module logs, as "level:text".
class LogCapture
{
public:
    LogCapture()
    {
        Log::assignLogFunction(
            [this](int level, const char*, const char*, int, const char*, const char* format, va_list args)
            {
                char buffer[1024];
                std::vsnprintf(buffer, sizeof(buffer), format, args);
                std::lock_guard lock(m_mutex);
                m_lines.push_back(std::to_string(level) + ":" + buffer);
            });
    }
    ~LogCapture() { Log::assignLogFunction({}); }

    std::vector<std::string> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// A second connection to the same file, as another process would see it.
class Peer
{
public:
    explicit Peer(const std::filesystem::path& path)
    {
        EXPECT_EQ(sqlite3_open(path.c_str(), &m_db), SQLITE_OK);
        sqlite3_busy_timeout(m_db, 2000);
    }
    ~Peer() { sqlite3_close_v2(m_db); }

    void exec(const std::string& sql)
    {
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    }

    // The first column of the first row, "" for no row, "NULL" for NULL.
    std::string scalar(const std::string& sql)
    {
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(m_db);
        std::string value;
        if (sqlite3_step(statement) == SQLITE_ROW)
        {
            const auto* text = sqlite3_column_text(statement, 0);
            value = text ? reinterpret_cast<const char*>(text) : "NULL";
        }
        sqlite3_finalize(statement);
        return value;
    }

    sqlite3* db() const { return m_db; }

private:
    sqlite3* m_db {nullptr};
};

// A store on a real file with a hand-driven commit window clock and wall clock.
class StoreTest : public ::testing::Test
{
protected:
    std::filesystem::path dbPath() const { return m_dir.path() / "tasks.db"; }

    storage::SqliteTaskStore::Options options()
    {
        storage::SqliteTaskStore::Options options;
        options.path = dbPath().string();
        options.busyTimeoutMs = 100;
        options.steadyClock = [this] { return std::chrono::nanoseconds(m_clock.now.time_since_epoch()).count(); };
        options.wallClock = [this] { return portald::common::TEST_systemAt(m_wallNow); };
        return options;
    }

    storage::SqliteTaskStore& store()
    {
        if (!m_store)
        {
            m_store = std::make_unique<storage::SqliteTaskStore>(options());
        }
        return *m_store;
    }

    void reopen()
    {
        m_store.reset();
        store();
    }

    TempDir m_dir;
    ManualClock m_clock;
    std::int64_t m_wallNow {1'700'000'000};
    std::unique_ptr<storage::SqliteTaskStore> m_store;
};

} // namespace job_registry::test
