// Tests of the job registry as the host loads it: start, stop, a newer database, options.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <job_registry/jobRegistry.h>
#include <tempDir.hpp>

#include "socketClient.hpp"
#include "storeFixture.hpp"

namespace
{
using job_registry::test::request;

// Guards the lines below, which collect appends to and logged copies. They are globals because the
// log callback is a plain function pointer with no place for a context argument.
std::mutex linesMutex;
std::vector<std::string> lines;

// Stores a log call as "level:text", so a level 2 message "abc" becomes "2:abc", the form the
// expectations compare with. Text beyond 2047 characters is cut. Formatting is done before the
// lock is taken, which keeps the locked part short.
void collect(int level, const char*, const char*, int, const char*, const char* format, va_list args)
{
    char buffer[2048];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    std::lock_guard lock(linesMutex);
    lines.push_back(std::to_string(level) + ":" + buffer);
}

// Counts calls to the second callback, so a test can tell which of two callbacks the module uses.
// SetUp does not reset it.
std::atomic<int> otherLines {0};

void collectElsewhere(int, const char*, const char*, int, const char*, const char*, va_list)
{
    ++otherLines;
}

int notWorker()
{
    return 0;
}

void release(char* text)
{
    std::free(text);
}

// The module as the host sees it: loaded by path, reached through its two exports only.
class ModuleLibraryTest : public ::testing::Test
{
protected:
    // A failed assertion here skips the test body but not TearDown, which is why TearDown checks
    // both pointers before using them.
    void SetUp() override
    {
        // RTLD_NOW makes an unresolved symbol fail here instead of at its first call. RTLD_LOCAL
        // keeps the library's symbols out of the global scope, so the exports have to be fetched
        // with dlsym.
        m_library = ::dlopen(JOB_REGISTRY_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_library, nullptr) << ::dlerror();
        // decltype takes the function type from the header without evaluating the name, so the
        // test binary needs no link-time reference to the export.
        m_start = reinterpret_cast<decltype(&job_registry_start)>(::dlsym(m_library, "job_registry_start"));
        m_stop = reinterpret_cast<decltype(&job_registry_stop)>(::dlsym(m_library, "job_registry_stop"));
        ASSERT_NE(m_start, nullptr);
        ASSERT_NE(m_stop, nullptr);
        std::snprintf(m_config.task_socket, sizeof(m_config.task_socket), "%s", socket().c_str());
        std::snprintf(m_config.tasks_db, sizeof(m_config.tasks_db), "%s", (m_dir.path() / "tasks.db").c_str());
        std::snprintf(m_config.holdings_sync_socket, sizeof(m_config.holdings_sync_socket), "%s",
                      (m_dir.path() / "inventory-sync-http.sock").c_str());
        // This count comes back in the "2 executor workers" log line that StartStopStart expects.
        m_config.manager_task_executor_threads = 2;
        m_config.upgrade_enabled = 1;
        // Two operations are supplied and the rest stay null. The module starts all the same and
        // names the six absent ones in a log line.
        m_ops.is_worker = notWorker;
        m_ops.free_json = release;
        // The captured lines outlive a single test, so without clearing them the exact counts and
        // the empty() checks would see output of earlier tests.
        std::lock_guard lock(linesMutex);
        lines.clear();
    }

    void TearDown() override
    {
        // The module has to be stopped before dlclose, since its threads must not be running code
        // that is being unmapped. Tests that have already called stop are fine: a further stop
        // does nothing.
        if (m_stop)
        {
            m_stop();
        }
        if (m_library)
        {
            ::dlclose(m_library);
        }
    }

    std::string socket() const { return (m_dir.path() / "task-http.sock").string(); }

    // Returns a copy made under the lock, so a test can walk the lines while the module may still
    // be logging.
    static std::vector<std::string> logged()
    {
        std::lock_guard lock(linesMutex);
        return lines;
    }

    TempDir m_dir;
    void* m_library {nullptr};
    decltype(&job_registry_start) m_start {nullptr};
    decltype(&job_registry_stop) m_stop {nullptr};
    // Value-initialised, so settings a test does not touch are zero, which the module accepts as
    // "not set".
    job_registry_config_t m_config {};
    job_registry_host_ops_t m_ops {};
};

TEST_F(ModuleLibraryTest, StartStopStart)
{
    // A null configuration or null operations table is refused with -1 and no log line, and a stop
    // with nothing running is silent too.
    EXPECT_EQ(m_start(collect, nullptr, &m_ops), -1);
    EXPECT_EQ(m_start(collect, &m_config, nullptr), -1);
    m_stop();
    EXPECT_TRUE(logged().empty());

    ASSERT_EQ(m_start(collect, &m_config, &m_ops), 0);
    // A start while running also returns 0 and leaves the first instance serving. The one trace of
    // it is the level 2 line counted below.
    EXPECT_EQ(m_start(collect, &m_config, &m_ops), 0);
    EXPECT_EQ(request(socket(), "GET", "/v1/health").body, R"({"status":"ok"})");
    // The attempt time lies centuries ahead, so no worker picks the task up and it is still
    // pending for the count after the restart.
    const auto created = request(socket(),
                                 "POST",
                                 "/v1/manager-tasks",
                                 R"({"task_id":"d1","task_type":"agent_delete_indexer","payload":{"agent_id":"001"},)"
                                 R"("next_attempt_at":9999999999})");
    EXPECT_EQ(created.body, R"({"result":"created","task_id":"d1"})");

    // The upgrade routes are served; without the host's agent look-up every agent is unknown.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const auto upgrade = request(socket(), "POST", "/v1/agents/upgrade",
                                 R"({"agents":[1],"request_time":)" + std::to_string(now) + "}");
    EXPECT_EQ(upgrade.body,
              R"({"error":0,"data":[{"error":6,"message":"Agent information not found in database","agent":1}],"message":"Success"})");

    const auto dump = nlohmann::json::parse(request(socket(), "GET", "/v1/metrics").body);
    std::vector<std::string> pending;
    for (const auto& metric : dump["metrics"])
    {
        const auto name = metric.value("name", "");
        // rfind with position 0 can match at the very start only, which makes it a prefix test.
        if (name.rfind("job_registry.queue.pending.", 0) == 0)
        {
            pending.push_back(name);
        }
    }
    // The whole vector is compared, so both the set of task types and their order in the dump
    // matter. A new type with a pending gauge has to be added here at its sorted place.
    EXPECT_EQ(pending,
              (std::vector<std::string> {"job_registry.queue.pending.agent_delete_indexer",
                                         "job_registry.queue.pending.agent_delete_old",
                                         "job_registry.queue.pending.agent_disconnect_sweep",
                                         "job_registry.queue.pending.log_rotate_daily",
                                         "job_registry.queue.pending.vd_scan"}));
    m_stop();
    m_stop();
    EXPECT_EQ(request(socket(), "GET", "/v1/health").status, 0);

    // A fresh start finds the task the first one stored.
    ASSERT_EQ(m_start(collect, &m_config, &m_ops), 0);
    EXPECT_EQ(request(socket(), "POST", "/v1/manager-tasks/count", R"({"task_type":"agent_delete_indexer","status":"pending"})").body,
              R"({"count":1})");
    m_stop();

    // Taken after the last stop, so both runs are complete. Two starts succeeded, hence two
    // "started" and two "stopped" lines; the refused starts, the repeated start and the idle stops
    // add none.
    const auto lines = logged();
    const auto count = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };
    EXPECT_EQ(count("2:Ignoring a second start request; the module is already running."), 1);
    EXPECT_EQ(count("1:Task manager stopped."), 2);
    EXPECT_EQ(count("2:stationd did not supply these operations: disconnect_agents, get_agents_by_status_from, "
                    "get_agent_info, remove_agent, rotate_log_daily, rotate_log_size. The work that needs them will "
                    "be skipped."),
              2);
    EXPECT_EQ(count("1:Task manager started: 2 executor workers, database '" + (m_dir.path() / "tasks.db").string() + "'"), 2);
}

TEST_F(ModuleLibraryTest, NewerDatabaseFailsTheStart)
{
    {
        // The inner scope ends the peer before the module opens the same file. user_version is an
        // integer SQLite keeps in the database header, and here it marks the schema as version 2.
        job_registry::test::Peer peer(m_dir.path() / "tasks.db");
        peer.exec("PRAGMA user_version = 2;");
    }
    EXPECT_EQ(m_start(collect, &m_config, &m_ops), -1);
    const auto lines = logged();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("3:Task manager failed to start: tasks database is at schema version 2, ", 0), 0U)
        << lines.back();
    EXPECT_EQ(request(socket(), "GET", "/v1/health").status, 0);
    // Stopping after a failed start logs nothing, so the line count stays the same.
    m_stop();
    EXPECT_EQ(logged().size(), lines.size());
}

TEST_F(ModuleLibraryTest, RefusedTimeoutPairFailsTheStart)
{
    // The delete timeout is left at zero and is reported as 600s. It must be strictly greater than
    // the scan timeout, so 600 against 600 is refused.
    m_config.manager_task_vd_scan_timeout = 600;
    EXPECT_EQ(m_start(collect, &m_config, &m_ops), -1);
    const auto lines = logged();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("3:Task manager failed to start: manager_task_delete_timeout (600s) must exceed", 0), 0U);
    // With the value back at zero the same loaded module starts, so a refused configuration does
    // not block a later start.
    m_config.manager_task_vd_scan_timeout = 0;
    EXPECT_EQ(m_start(collect, &m_config, &m_ops), 0);
}

TEST_F(ModuleLibraryTest, AStartWithoutALogCallbackLeavesTheNextOneToInstall)
{
    // A copy is a fresh instance: the library loaded by the other tests keeps the callback it was given first.
    const auto copy = m_dir.path() / "libjob_registry-copy.so";
    std::filesystem::copy_file(JOB_REGISTRY_LIBRARY, copy);
    void* fresh = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(fresh, nullptr) << ::dlerror();
    const auto start = reinterpret_cast<decltype(&job_registry_start)>(::dlsym(fresh, "job_registry_start"));
    const auto stop = reinterpret_cast<decltype(&job_registry_stop)>(::dlsym(fresh, "job_registry_stop"));
    ASSERT_NE(start, nullptr);
    ASSERT_NE(stop, nullptr);

    // A null callback is accepted: the module serves requests and simply has nowhere to log.
    ASSERT_EQ(start(nullptr, &m_config, &m_ops), 0);
    EXPECT_EQ(request(socket(), "GET", "/v1/health").body, R"({"status":"ok"})");
    stop();
    EXPECT_TRUE(logged().empty());

    ASSERT_EQ(start(collect, &m_config, &m_ops), 0);
    stop();
    // The callback given by the previous start stays in place, so this one is ignored. Both later
    // stops are therefore logged through collect, while the stop of the first start went unlogged,
    // which gives 2 and 0 below.
    ASSERT_EQ(start(collectElsewhere, &m_config, &m_ops), 0);
    stop();
    const auto lines = logged();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "1:Task manager stopped."), 2);
    EXPECT_EQ(otherLines.load(), 0);
    ::dlclose(fresh);
}

} // namespace
