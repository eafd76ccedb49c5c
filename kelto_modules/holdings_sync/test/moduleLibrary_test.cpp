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

    std::filesystem::path m_previous;
    std::filesystem::path m_dir;
};

TEST_F(ModuleLibraryTest, ExportsOnlyItsEntryPointsWhichStartAndStopTheModule)
{
    void* library = ::dlopen(HOLDINGS_SYNC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    const auto start = reinterpret_cast<decltype(&holdings_sync_start)>(::dlsym(library, "holdings_sync_start"));
    const auto stop = reinterpret_cast<decltype(&holdings_sync_stop)>(::dlsym(library, "holdings_sync_stop"));
    ASSERT_NE(start, nullptr);
    ASSERT_NE(stop, nullptr);
    for (const char* internal : {"_ZN7invsync11moduleLogFnEv", "_ZN7invsync25InventorySyncServerFacade4stopEv"})
    {
        EXPECT_EQ(::dlsym(library, internal), nullptr) << internal;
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

    ::dlclose(library);
}

} // namespace
