// Tests of UpgradeService: admission refusals, a full queue, stops and orchestrator errors.
#include <atomic>
#include <future>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "storeFixture.hpp"
#include "upgrade/kpkCache.hpp"
#include "upgrade/upgradeOrchestrator.hpp"
#include "upgrade/upgradeService.hpp"
#include "upgrade/versionsCache.hpp"

namespace job_registry::upgrade
{
namespace
{
using namespace job_registry::test;

constexpr std::int64_t NOW = 1'700'000'000;

// Agent look-ups that wait until the test opens the gate; every agent is unknown.
struct GatedHost : host::IHostOps
{
    int workerState() override { return 0; }
    std::optional<std::vector<std::int32_t>> disconnectAgents(std::int64_t, const std::string&) override { return {}; }
    std::optional<std::vector<std::int32_t>> agentsByStatusFrom(std::int32_t, const std::string&) override
    {
        return {};
    }
    std::optional<nlohmann::json> agentInfo(std::int32_t) override
    {
        ++waiting;
        gate.wait();
        if (throwOnLookup)
        {
            throw std::runtime_error("database gone");
        }
        return std::nullopt;
    }
    bool removeAgent(std::int32_t, std::int32_t, std::int32_t&) override { return false; }
    bool rotateLogDaily(bool, std::int32_t, std::int32_t) override { return false; }
    bool rotateLogBySize(bool, std::int32_t, std::int32_t, std::int64_t) override { return false; }

    std::promise<void> open;
    std::shared_future<void> gate {open.get_future().share()};
    std::atomic<int> waiting {0};
    std::atomic<bool> throwOnLookup {false};
};

struct NoRepository : IKpkRepository
{
    void requestStop() override {}
    TransferResult fetchVersions(const std::string&, std::string&) override { return {}; }
    TransferResult download(const std::string&, const std::string&, const StopToken&) override { return {}; }
};

class Capture : public kelto::uds_http::IHttpResponder
{
public:
    void send(kelto::uds_http::HttpResponse response) override
    {
        std::lock_guard lock(m_mutex);
        m_bodies.push_back(std::move(response.body));
    }
    std::vector<std::string> bodies()
    {
        std::lock_guard lock(m_mutex);
        return m_bodies;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_bodies;
};

std::shared_ptr<const kelto::uds_http::HttpRequest> body(const std::string& text)
{
    auto request = std::make_shared<kelto::uds_http::HttpRequest>();
    request->body = text;
    return request;
}

std::string agentsBody(const std::string& agents)
{
    return R"({"agents":)" + agents + R"(,"request_time":)" + std::to_string(NOW) + "}";
}

class UpgradeServiceTest : public StoreTest
{
protected:
    void SetUp() override
    {
        m_packages = std::make_unique<KpkCache>(m_repository, KpkCache::Options {m_dir.path().string(), 1, 10, 1});
        m_versions = std::make_unique<VersionsCache>(m_repository, 300);
        UpgradeOrchestrator::Options options;
        options.managerVersion = "v5.0.0";
        options.upgradeDirectory = m_dir.path().string();
        m_orchestrator = std::make_unique<UpgradeOrchestrator>(m_host, store(), m_pending, *m_packages, *m_versions, options);
        m_service = std::make_unique<UpgradeService>(*m_orchestrator, nullptr, UpgradeService::Options {1, 1});
        m_api = std::make_unique<UpgradeApi>(*m_service, [] { return portald::common::TEST_systemAt(NOW); }, true);
    }

    void TearDown() override
    {
        openGate();
        m_service->stop();
    }

    void openGate()
    {
        if (!m_opened)
        {
            m_opened = true;
            m_host.open.set_value();
        }
    }

    std::string answerOf(const std::string& text, bool custom = false)
    {
        auto responder = std::make_shared<Capture>();
        m_api->handle(body(text), responder, custom);
        const auto bodies = responder->bodies();
        return bodies.empty() ? "" : bodies.front();
    }

    GatedHost m_host;
    NoRepository m_repository;
    cache::PendingCache m_pending;
    std::unique_ptr<KpkCache> m_packages;
    std::unique_ptr<VersionsCache> m_versions;
    std::unique_ptr<UpgradeOrchestrator> m_orchestrator;
    std::unique_ptr<UpgradeService> m_service;
    std::unique_ptr<UpgradeApi> m_api;
    bool m_opened {false};
};

TEST_F(UpgradeServiceTest, AdmissionRefusals)
{
    const std::string parseError = R"({"error":1,"data":[{"error":1,"message":"Could not parse message JSON"}],"message":"Could not parse message JSON"})";
    EXPECT_EQ(answerOf(std::string(257, '[')), parseError);
    EXPECT_EQ(answerOf(R"({"agents":[1]} trailing)"), parseError);
    EXPECT_EQ(answerOf(std::string(256, '[') + std::string(256, ']')),
              R"({"error":2,"data":[{"error":2,"message":"Required parameters in json message where not found"}],)"
              R"("message":"Required parameters in json message where not found"})");
    auto none = std::make_shared<Capture>();
    m_api->handle(nullptr, none, false);
    EXPECT_EQ(none->bodies().front(), parseError);

    UpgradeApi disabled(*m_service, [] { return portald::common::TEST_systemAt(NOW); }, false);
    auto responder = std::make_shared<Capture>();
    disabled.handle(body(agentsBody("[1,2]")), responder, false);
    EXPECT_EQ(responder->bodies().front(),
              R"({"error":0,"data":[{"error":17,"message":"Upgrade procedure could not start","agent":1},)"
              R"({"error":17,"message":"Upgrade procedure could not start","agent":2}],"message":"Success"})");
    UpgradeApi clockless(*m_service, nullptr, true);
    auto late = std::make_shared<Capture>();
    clockless.handle(body(agentsBody("[1]")), late, false);
    EXPECT_NE(late->bodies().front().find("is in the future"), std::string::npos);
}

TEST_F(UpgradeServiceTest, FullQueueShedsAndStopAnswersQueuedJobs)
{
    LogCapture log;
    m_service->start();
    auto running = std::make_shared<Capture>();
    auto queued = std::make_shared<Capture>();
    auto refused = std::make_shared<Capture>();
    m_api->handle(body(agentsBody("[1]")), running, false);
    for (int i = 0; i < 400 && m_host.waiting.load() == 0; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(m_host.waiting.load(), 1);
    m_api->handle(body(agentsBody("[2]")), queued, false);
    m_api->handle(body(agentsBody("[3,3]")), refused, false);
    EXPECT_EQ(refused->bodies().front(),
              R"({"error":0,"data":[{"error":4,"message":"Task manager communication error","agent":3},)"
              R"({"error":4,"message":"Task manager communication error","agent":3}],"message":"Success"})");
    EXPECT_EQ(m_service->shedCount(), 1U);
    EXPECT_EQ(m_service->queueDepth(), 1U);
    EXPECT_EQ(log.lines().back(), "2:Refusing an upgrade request for 2 agents: the queue is full.");

    // Stop answers the queued job at once; the running one finishes once its look-up returns.
    auto stopping = std::async(std::launch::async, [&] { m_service->stop(); });
    for (int i = 0; i < 400 && queued->bodies().empty(); ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(queued->bodies().size(), 1U);
    EXPECT_NE(queued->bodies().front().find(R"("error":4)"), std::string::npos);
    openGate();
    stopping.get();
    EXPECT_EQ(running->bodies().front(),
              R"({"error":0,"data":[{"error":6,"message":"Agent information not found in database","agent":1}],"message":"Success"})");
    EXPECT_FALSE(m_service->submit(UpgradeRequest {{9}, NOW}, nullptr));
    EXPECT_EQ(m_service->shedCount(), 2U);
    m_service->stop();
}

TEST_F(UpgradeServiceTest, OrchestratorErrorsAnswerEveryAgentWithCommunicationError)
{
    LogCapture log;
    m_host.throwOnLookup = true;
    openGate();
    m_service->start();
    auto responder = std::make_shared<Capture>();
    m_api->handle(body(agentsBody("[4,5]")), responder, false);
    for (int i = 0; i < 400 && responder->bodies().empty(); ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(responder->bodies().size(), 1U);
    EXPECT_EQ(responder->bodies().front(),
              R"({"error":0,"data":[{"error":4,"message":"Task manager communication error","agent":4},)"
              R"({"error":4,"message":"Task manager communication error","agent":5}],"message":"Success"})");
    EXPECT_EQ(log.lines().back(), "3:Unhandled error running an upgrade batch: database gone");
}

} // namespace
} // namespace job_registry::upgrade
