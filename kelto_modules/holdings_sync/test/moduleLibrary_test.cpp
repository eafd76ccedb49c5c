// Tests of the inventory sync module as the host loads it: exports, start, stop, sessions.
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <cjson/cJSON.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <holdings_sync/holdingsSync.h>

#include "fakeIndexer.hpp"
#include "pipelineSupport.hpp"
#include "udsClient.hpp"

namespace
{

using ::testing::HasSubstr;

struct Line
{
    int level;
    std::string tag;
    std::string text;
};

std::mutex g_linesMutex;
std::vector<Line> g_lines;

void captureLog(int level, const char* tag, const char*, int, const char*, const char* format, va_list args)
{
    char buffer[2048];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    std::lock_guard lock(g_linesMutex);
    g_lines.push_back({level, tag, buffer});
}

std::vector<Line> takeLines()
{
    std::lock_guard lock(g_linesMutex);
    return std::exchange(g_lines, {});
}

bool logged(int level, const std::string& part)
{
    std::lock_guard lock(g_linesMutex);
    for (const auto& line : g_lines)
    {
        if (line.level == level && line.text.find(part) != std::string::npos)
        {
            return true;
        }
    }
    return false;
}

// The worker logs from its own thread; its first attempt runs as soon as it starts.
bool waitForLine(int level, const std::string& part)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!logged(level, part))
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

constexpr int kInfo = 1;
constexpr int kWarning = 2;
constexpr int kError = 3;

// The default socket path is relative, so each run gets its own working directory.
class ModuleLibraryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_previous = std::filesystem::current_path();
        m_dir = std::filesystem::temp_directory_path() / ("holdings-sync-module-" + std::to_string(::getpid()));
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        std::filesystem::current_path(m_dir);
        takeLines();
    }

    void TearDown() override
    {
        std::filesystem::current_path(m_previous);
        std::filesystem::remove_all(m_dir);
    }

    // The built library and its two entry points.
    void load()
    {
        m_library = ::dlopen(HOLDINGS_SYNC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_library, nullptr) << ::dlerror();
        start = reinterpret_cast<decltype(&holdings_sync_start)>(::dlsym(m_library, "holdings_sync_start"));
        stop = reinterpret_cast<decltype(&holdings_sync_stop)>(::dlsym(m_library, "holdings_sync_stop"));
        ASSERT_NE(start, nullptr);
        ASSERT_NE(stop, nullptr);
    }

    std::filesystem::path m_previous;
    std::filesystem::path m_dir;
    void* m_library {nullptr};
    decltype(&holdings_sync_start) start {nullptr};
    decltype(&holdings_sync_stop) stop {nullptr};
};

TEST_F(ModuleLibraryTest, ExportsOnlyItsEntryPointsWhichStartAndStopTheModule)
{
    ASSERT_NO_FATAL_FAILURE(load());
    for (const char* internal : {"_ZN7invsync11moduleLogFnEv", "_ZN7invsync25InventorySyncServerFacade4stopEv"})
    {
        EXPECT_EQ(::dlsym(m_library, internal), nullptr) << internal;
    }

    // The default socket directory does not exist yet: refused before any thread starts.
    EXPECT_EQ(start(captureLog, nullptr), 1);
    auto lines = takeLines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].level, kError);
    EXPECT_EQ(lines[0].tag, "kelto-manager-stationd:inventory-sync-server");
    EXPECT_THAT(lines[0].text,
                HasSubstr("cannot use its socket path 'queue/sockets/inventory-sync-http.sock': its parent directory "
                          "'queue/sockets' does not exist"));
    stop();
    EXPECT_TRUE(takeLines().empty());

    // Null arguments: every default, silent callback; the lines still reach the first one installed.
    std::filesystem::create_directories("queue/sockets");
    EXPECT_EQ(start(nullptr, nullptr), 0);
    EXPECT_TRUE(waitForLine(kError, "the indexer session configuration is invalid (Invalid indexer connector "
                                    "configuration: 'hosts' must be a non-empty array). Retrying every 60 s."));
    EXPECT_EQ(start(captureLog, nullptr), 0);
    EXPECT_TRUE(logged(kWarning, "inventory sync server already started, ignoring start request."));
    stop();
    EXPECT_TRUE(logged(kInfo, "inventory sync server stopped."));
    EXPECT_FALSE(std::filesystem::exists("queue/sockets/inventory-sync-http.sock"));
    takeLines();

    // The host's tree is copied during the call and freed right after it.
    holdings_sync_config_t record {};
    std::strcpy(record.cluster_name, "east");
    record.indexer_config = cJSON_Parse(R"({"hosts":["https://a:9200","https://b:9200"],"ssl":{"key":"k"}})");
    ASSERT_NE(record.indexer_config, nullptr);
    EXPECT_EQ(start(captureLog, &record), 0);
    cJSON_Delete(record.indexer_config);
    EXPECT_TRUE(logged(kInfo, "Starting inventory sync server (cluster='east')."));
    EXPECT_TRUE(waitForLine(0, "Indexer configuration received: hosts=2, ssl.certificate_authorities=0, "
                               "ssl.certificate=<unset>, ssl.key=<set>."));
    stop();
    EXPECT_TRUE(logged(kInfo, "inventory sync server stopped."));

    ::dlclose(m_library);
}

// As the host runs it: agents post sessions through the loaded module into the fake indexer.
TEST_F(ModuleLibraryTest, AgentsPostSessionsThroughTheLoadedModule)
{
    fakeindexer::FakeIndexer indexer;
    const auto socketPath = (m_dir / "s.sock").string();
    ASSERT_NO_FATAL_FAILURE(load());

    holdings_sync_config_t record {};
    std::strcpy(record.cluster_name, "cluster-a");
    std::strcpy(record.socket_path, socketPath.c_str());
    record.sync_workers = 2;
    record.vd_workers = 1;
    record.indexer_sync_max_retry_attempts = 2;
    record.indexer_sync_max_retry_duration_seconds = 10;
    const std::string section = R"({"hosts":[")" + indexer.url() + R"("],"flush_interval_seconds":0})";
    record.indexer_config = cJSON_Parse(section.c_str());
    ASSERT_NE(record.indexer_config, nullptr);
    ASSERT_EQ(start(nullptr, &record), 0);
    cJSON_Delete(record.indexer_config);
    ASSERT_TRUE(fakeindexer::eventually([&] { return std::filesystem::exists(socketPath); }));

    const auto statuses = synctest::postFromAgents(
        socketPath, 4, [](const std::string& agent) { return synctest::buildBody(synctest::bulkPlan(agent, "pkg")); });
    EXPECT_EQ(statuses, std::vector<int>(4, 200));
    const auto documents = indexer.documents("kelto-states-inventory-packages");
    ASSERT_EQ(documents.size(), 4U);
    for (const auto& document : documents)
    {
        EXPECT_EQ(document.id, "cluster-a_" + document.source["kelto"]["agent"]["id"].get<std::string>() + "_pkg");
        EXPECT_EQ(document.source["kelto"]["cluster"]["name"], "cluster-a");
    }
    EXPECT_EQ(synctest::statusOf(synctest::exchange(socketPath, synctest::postText("/config", R"({"modules":{"m":{}}})", "001"))),
              200);
    EXPECT_TRUE(fakeindexer::eventually([&] { return indexer.documents("kelto-agent-config").size() == 1; }));

    stop();
    EXPECT_FALSE(std::filesystem::exists(socketPath));
    ::dlclose(m_library);
}

} // namespace
