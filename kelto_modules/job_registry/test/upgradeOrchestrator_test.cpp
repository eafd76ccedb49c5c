// Tests of UpgradeOrchestrator on a real store and a fake repository: agents, refusals,
// stops, failed look-ups and custom packages.
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <job_registry/taskId.hpp>

#include "agentsHost.hpp"
#include "storeFixture.hpp"
#include "upgrade/kpkCache.hpp"
#include "upgrade/upgradeOrchestrator.hpp"
#include "upgrade/versionsCache.hpp"

namespace job_registry::upgrade
{
namespace
{
using namespace job_registry::test;

constexpr const char* ABC_SHA1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
constexpr const char* ABC_SHA256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr std::int64_t REQUEST_TIME = 1'700'000'000;
const std::string BASE = "https://repo.example/kpk/";
const std::string PACKAGE = "kelto_agent_v5.0.0_linux_amd64.deb.kpk";

struct Repository : IKpkRepository
{
    void requestStop() override {}
    TransferResult fetchVersions(const std::string& url, std::string& body) override
    {
        ++versionFetches;
        if (url != BASE + "linux/deb/amd64/versions")
        {
            return {false, 404, false, false};
        }
        body = versions;
        return {true, 200, false, false};
    }
    TransferResult download(const std::string& url, const std::string& path, const StopToken&) override
    {
        ++downloads;
        if (url != BASE + "linux/deb/amd64/" + PACKAGE)
        {
            return {false, 404, false, false};
        }
        if (stopOnDownload)
        {
            stopOnDownload->requestStop();
            return {false, -1, true, false};
        }
        std::ofstream(path) << content;
        return {true, 200, false, false};
    }

    std::string versions = "v5.0.0 " + std::string(ABC_SHA1) + "\n";
    std::string content = "abc";
    int versionFetches {0};
    int downloads {0};
    StopToken* stopOnDownload {nullptr};
};

class OrchestratorTest : public StoreTest
{
protected:
    void SetUp() override
    {
        m_upgradeDir = m_dir.path() / "upgrade";
        std::filesystem::create_directories(m_upgradeDir);
        m_packages = std::make_unique<KpkCache>(m_repository, KpkCache::Options {m_upgradeDir.string(), 1, 10, 2});
        m_versions = std::make_unique<VersionsCache>(m_repository, 300);
        UpgradeOrchestrator::Options options;
        options.kpkRepository = BASE;
        options.managerVersion = "v5.0.0";
        options.upgradeDirectory = m_upgradeDir.string();
        options.maxAgents = 4;
        m_orchestrator = std::make_unique<UpgradeOrchestrator>(m_host, store(), m_pending, *m_packages, *m_versions, options);
    }

    static UpgradeRequest request(std::vector<std::int32_t> agents)
    {
        UpgradeRequest request;
        request.agents = std::move(agents);
        request.request_time = REQUEST_TIME;
        return request;
    }

    static std::vector<std::int32_t> codes(const std::vector<AgentOutcome>& outcomes)
    {
        std::vector<std::int32_t> out;
        for (const auto& outcome : outcomes)
        {
            out.push_back(static_cast<std::int32_t>(outcome.error));
        }
        return out;
    }

    std::vector<std::string> upgradeFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_upgradeDir))
        {
            if (entry.is_regular_file())
            {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }

    std::filesystem::path m_upgradeDir;
    AgentsHost m_host;
    Repository m_repository;
    cache::PendingCache m_pending;
    std::unique_ptr<KpkCache> m_packages;
    std::unique_ptr<VersionsCache> m_versions;
    std::unique_ptr<UpgradeOrchestrator> m_orchestrator;
    StopToken m_stop;
};

TEST_F(OrchestratorTest, ThreeAgentsOnePackage)
{
    for (const auto id : {1, 2, 3})
    {
        m_host.rows[id] = ubuntu();
    }
    // A poll before the upgrade marks agent 001 known-empty; the stored task must clear that mark.
    m_pending.markEmpty("001", m_pending.ticket());
    for (const auto* listing : {ABC_SHA1, ABC_SHA256})
    {
        m_repository.versions = "v5.0.0 " + std::string(listing) + "\n";
        std::filesystem::remove(m_upgradeDir / PACKAGE);
        VersionsCache fresh(m_repository, 0);
        UpgradeOrchestrator::Options options;
        options.kpkRepository = BASE;
        options.managerVersion = "v5.0.0";
        options.upgradeDirectory = m_upgradeDir.string();
        UpgradeOrchestrator orchestrator(m_host, store(), m_pending, *m_packages, fresh, options);
        const auto downloadsBefore = m_repository.downloads;
        EXPECT_EQ(codes(orchestrator.process(request({1, 2, 3}), {}, m_stop)), (std::vector<std::int32_t> {0, 0, 0}));
        EXPECT_EQ(m_repository.downloads, downloadsBefore + 1) << listing;
    }
    EXPECT_FALSE(m_pending.knownEmpty("001"));
    const auto tasks = store().takePendingAgentTasks("001", 10);
    ASSERT_EQ(tasks.size(), 1U);
    EXPECT_EQ(tasks[0].taskType, "remote_upgrade");
    EXPECT_EQ(tasks[0].taskId, taskId::forAgentTask("", "001", "remote_upgrade", REQUEST_TIME));
    EXPECT_EQ(tasks[0].payload,
              R"({"installer":"upgrade.sh","kpk_file":")" + PACKAGE + R"(","kpk_sha1":")" + ABC_SHA1
                  + R"(","kpk_version":"v5.0.0"})");
    EXPECT_EQ(upgradeFiles(), (std::vector<std::string> {PACKAGE}));
}

TEST_F(OrchestratorTest, RefusalsPerAgentAndPerRequest)
{
    test::LogCapture log;
    m_host.rows[7] = ubuntu();
    m_host.rows[8] = ubuntu("Kelto v5.0.0");
    m_host.rows[9] = ubuntu("Kelto v4.8.0");
    m_repository.content = "tampered";
    EXPECT_EQ(codes(m_orchestrator->process(request({7, 8, 9, 10}), {}, m_stop)),
              (std::vector<std::int32_t> {15, 10, 9, 6}));
    EXPECT_TRUE(upgradeFiles().empty());
    EXPECT_TRUE(store().takePendingAgentTasks("007", 10).empty());
    EXPECT_EQ(codes(m_orchestrator->process(request({7, 7, 7, 7, 7}), {}, m_stop)),
              (std::vector<std::int32_t> {2, 2, 2, 2, 2}));

    auto other = request({7, 7});
    other.kpk_repo = "https://elsewhere.example/kpk/";
    EXPECT_EQ(codes(m_orchestrator->process(other, {}, m_stop)), (std::vector<std::int32_t> {19, 19}));
    auto plain = request({7});
    plain.use_http = true;
    EXPECT_EQ(codes(m_orchestrator->process(plain, {}, m_stop)), (std::vector<std::int32_t> {19}));
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.find("names a KPK repository") != std::string::npos; }),
              2);
}

TEST_F(OrchestratorTest, StopDuringADownloadLeavesNoPartialFile)
{
    m_host.rows[1] = ubuntu();
    StopToken stop;
    m_repository.stopOnDownload = &stop;
    EXPECT_EQ(codes(m_orchestrator->process(request({1}), {}, stop)), (std::vector<std::int32_t> {4}));
    EXPECT_TRUE(upgradeFiles().empty());
    EXPECT_TRUE(store().takePendingAgentTasks("001", 10).empty());
}

TEST_F(OrchestratorTest, LookupFailuresEndTheLookups)
{
    m_host.rows[20] = ubuntu();
    UpgradeOrchestrator::Options options;
    options.managerVersion = "v5.0.0";
    options.upgradeDirectory = m_upgradeDir.string();
    UpgradeOrchestrator orchestrator(m_host, store(), m_pending, *m_packages, *m_versions, options);
    EXPECT_EQ(codes(orchestrator.process(request({11, 12, 13, 14, 15, 16, 20}), {}, m_stop)),
              (std::vector<std::int32_t> {6, 6, 6, 6, 6, 6, 6}));
    EXPECT_EQ(m_host.lookups, 5);
}

TEST_F(OrchestratorTest, CustomPackages)
{
    m_host.rows[7] = {{"os_platform", "windows"}, {"version", "Kelto v4.14.0"}};
    m_host.rows[1234] = ubuntu();
    std::ofstream(m_upgradeDir / "custom.kpk") << "abc";
    UpgradeCustomRequest custom;
    custom.agents = {7, 1234};
    custom.request_time = REQUEST_TIME;
    custom.file_path = (m_upgradeDir / "custom.kpk").string();
    EXPECT_EQ(codes(m_orchestrator->process(custom, {}, m_stop)), (std::vector<std::int32_t> {0, 0}));
    const auto windows = store().takePendingAgentTasks("007", 10);
    ASSERT_EQ(windows.size(), 1U);
    EXPECT_EQ(windows[0].payload,
              R"({"installer":"upgrade.bat","kpk_file":"custom.kpk","kpk_sha1":")" + std::string(ABC_SHA1)
                  + R"(","kpk_version":""})");
    EXPECT_EQ(store().takePendingAgentTasks("1234", 10).size(), 1U);

    custom.file_path = (m_dir.path() / "outside.kpk").string();
    std::ofstream(custom.file_path) << "abc";
    custom.request_time = REQUEST_TIME + 1;
    EXPECT_EQ(codes(m_orchestrator->process(custom, {}, m_stop)), (std::vector<std::int32_t> {14, 14}));
}

} // namespace
} // namespace job_registry::upgrade
