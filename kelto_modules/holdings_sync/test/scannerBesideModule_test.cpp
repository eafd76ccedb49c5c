// The built module library with the stand-in scanner library beside it, as the host
// installs them: the module finds the scanner in its own directory, registers its
// coordinator there, and answers by the state the scanner's control functions set.
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <cjson/cJSON.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <flaw_scanner/flawScannerControl.h>
#include <holdings_sync/holdingsSync.h>

#include "endpointSupport.hpp"
#include "fakeIndexer.hpp"
#include "sessionBodies.hpp"
#include "udsClient.hpp"

namespace
{

using ::testing::HasSubstr;
namespace fs = std::filesystem;

/// The control functions of one loaded copy of the scanner library.
struct ScannerControl
{
    explicit ScannerControl(void* library)
        : reset(symbol<decltype(&flaw_scanner_control_reset)>(library, "flaw_scanner_control_reset"))
        , setFlag(symbol<decltype(&flaw_scanner_control_set_flag)>(library, "flaw_scanner_control_set_flag"))
        , setOffset(symbol<decltype(&flaw_scanner_control_set_feed_offset)>(library, "flaw_scanner_control_set_feed_offset"))
        , setOutcome(
              symbol<decltype(&flaw_scanner_control_set_scan_outcome)>(library, "flaw_scanner_control_set_scan_outcome"))
        , setAgentCode(symbol<decltype(&flaw_scanner_control_set_agent_scan_code)>(
              library, "flaw_scanner_control_set_agent_scan_code"))
        , pause(symbol<decltype(&flaw_scanner_control_pause_agent)>(library, "flaw_scanner_control_pause_agent"))
        , resume(symbol<decltype(&flaw_scanner_control_resume_agent)>(library, "flaw_scanner_control_resume_agent"))
    {
    }

    template <typename Fn>
    static Fn symbol(void* library, const char* name)
    {
        return reinterpret_cast<Fn>(::dlsym(library, name));
    }

    decltype(&flaw_scanner_control_reset) reset;
    decltype(&flaw_scanner_control_set_flag) setFlag;
    decltype(&flaw_scanner_control_set_feed_offset) setOffset;
    decltype(&flaw_scanner_control_set_scan_outcome) setOutcome;
    decltype(&flaw_scanner_control_set_agent_scan_code) setAgentCode;
    decltype(&flaw_scanner_control_pause_agent) pause;
    decltype(&flaw_scanner_control_resume_agent) resume;
};

class ScannerBesideModuleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_previous = fs::current_path();
        m_dir = fs::temp_directory_path() / ("scanner-beside-module-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "lib");
        fs::create_directories(m_dir / "queue/sockets");
        fs::copy_file(HOLDINGS_SYNC_LIBRARY, m_dir / "lib/libholdings_sync.so");
        fs::copy_file(FLAW_SCANNER_LIBRARY, m_dir / "lib/libflaw_scanner.so");
        fs::current_path(m_dir);
    }

    void TearDown() override
    {
        // A failed assertion must not leave the module serving into the next test.
        if (m_stop != nullptr)
        {
            m_stop();
        }
        if (m_scanner != nullptr)
        {
            // A later test in this process reopens the same copy.
            ScannerControl(m_scanner).reset();
            ::dlclose(m_scanner);
        }
        if (m_module != nullptr)
        {
            ::dlclose(m_module);
        }
        fs::current_path(m_previous);
        fs::remove_all(m_dir);
    }

    std::string post(const std::string& target, const std::string& body, const std::string& agentId = {})
    {
        return synctest::exchange(kSocket, synctest::postText(target, body, agentId));
    }

    static std::string session(const std::string& agentId, uint64_t offset)
    {
        auto plan = synctest::bulkPlan(agentId, "pkg-" + agentId);
        plan.vdscan = 1;
        plan.feedOffset = offset;
        return synctest::buildBody(plan);
    }

    static constexpr const char* kSocket = "queue/sockets/inventory-sync-http.sock";
    fs::path m_previous;
    fs::path m_dir;
    void* m_module {nullptr};
    void* m_scanner {nullptr};
    decltype(&holdings_sync_stop) m_stop {nullptr};
    fakeindexer::FakeIndexer m_indexer;
};

TEST_F(ScannerBesideModuleTest, TheModuleAnswersByTheScannerBesideIt)
{
    m_module = ::dlopen((m_dir / "lib/libholdings_sync.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_module, nullptr) << ::dlerror();
    const auto start = reinterpret_cast<decltype(&holdings_sync_start)>(::dlsym(m_module, "holdings_sync_start"));
    m_stop = reinterpret_cast<decltype(&holdings_sync_stop)>(::dlsym(m_module, "holdings_sync_stop"));
    ASSERT_NE(start, nullptr);
    ASSERT_NE(m_stop, nullptr);

    holdings_sync_config_t record {};
    std::strcpy(record.cluster_name, "cluster-a");
    record.vd_configured_enabled = 1;
    record.vd_workers = 1;
    const std::string hosts = R"({"hosts":[")" + m_indexer.url() + R"("]})";
    record.indexer_config = cJSON_Parse(hosts.c_str());
    ASSERT_EQ(start(nullptr, &record), 0);
    cJSON_Delete(record.indexer_config);
    ASSERT_TRUE(synctest::waitUntil([] { return fs::exists(kSocket); }));

    // The scanner the module uses is the copy beside it, opened at the lane's start.
    m_scanner = ::dlopen((m_dir / "lib/libflaw_scanner.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(m_scanner, nullptr) << "the module did not open the scanner beside it";
    const ScannerControl control(m_scanner);
    control.setFlag(FLAW_SCANNER_ENABLEMENT_KNOWN, 1);
    control.setFlag(FLAW_SCANNER_RUNNING, 1);
    control.setOffset(42);

    // Detection runs here and the feed is not available: the gate is closed.
    auto reply = post("/stateful", session("001", 42), "001");
    EXPECT_EQ(synctest::statusOf(reply), 503) << reply;
    EXPECT_THAT(reply, HasSubstr("Retry-After: 10\r\n"));

    control.setFlag(FLAW_SCANNER_FEED_AVAILABLE, 1);
    reply = post("/stateful", session("001", 41), "001");
    EXPECT_EQ(synctest::statusOf(reply), 409) << reply;
    EXPECT_EQ(synctest::bodyOf(reply), R"({"current_version":42,"error":"version_mismatch"})");

    control.setOutcome(FLAW_SCANNER_SCAN_THROWS);
    reply = post("/stateful", session("002", 42), "002");
    EXPECT_EQ(synctest::statusOf(reply), 500) << reply;
    EXPECT_EQ(synctest::bodyOf(reply), R"({"error":"vulnerability scan failed","code":500})");
    control.setOutcome(FLAW_SCANNER_SCAN_SCANNED);
    reply = post("/stateful", session("003", 42), "003");
    EXPECT_EQ(synctest::statusOf(reply), 200) << reply;
    const auto documents = m_indexer.documents("kelto-states-inventory-packages");
    ASSERT_EQ(documents.size(), 1U) << "nothing of the failed scan is indexed";
    EXPECT_EQ(documents[0].id, "cluster-a_003_pkg-003");

    control.setAgentCode(5);
    reply = post("/_internal/vd/scan", R"({"agent_id":7})");
    EXPECT_EQ(synctest::statusOf(reply), 404) << reply;
    control.setAgentCode(0);
    ASSERT_TRUE(synctest::waitUntil([&] { return synctest::statusOf(post("/_internal/vd/scan", R"({"agent_id":7})")) == 200; }));

    // The module's coordinator is in the scanner's registry until the module stops.
    EXPECT_EQ(control.pause("007"), 1);
    reply = post("/_internal/vd/scan", R"({"agent_id":"007"})");
    EXPECT_EQ(synctest::statusOf(reply), 409) << reply;
    control.resume("007");
    m_stop();
    EXPECT_EQ(control.pause("007"), -1);
}

} // namespace
