// Tests of the agent deletion and metrics routes against fake connectors and pipeline.
#include <holdings_sync/deleteAgentEndpoint.hpp>
#include <holdings_sync/metricsEndpoint.hpp>

#include <gtest/gtest.h>

#include <metrics/manager.hpp>

#include "endpointSupport.hpp"
#include "fakeConnector.hpp"

namespace
{

using synctest::call;
using synctest::postRequest;

// Drives the deletion and metrics handlers directly, with in-memory fakes in place of the indexer.
// The fixture gives one connector to both the pipeline and the handler, so that connector's call
// log shows the deletions the pipeline makes. It also gives one metrics manager to both, so a test
// can read back the status counters that the handler raises. Report deletions go to the async fake
// and state deletions to the sync one, and the tests check the two separately.
struct DeleteAgentEndpoint : ::testing::Test
{
    std::shared_ptr<kelto::metrics::Manager> manager = std::make_shared<kelto::metrics::Manager>();
    std::shared_ptr<synctest::FakeConnector> connector = std::make_shared<synctest::FakeConnector>();
    std::shared_ptr<synctest::FakeAsyncConnector> async = std::make_shared<synctest::FakeAsyncConnector>();
    std::shared_ptr<invsync::sync::SyncPipeline> pipeline = std::make_shared<invsync::sync::SyncPipeline>(
        invsync::sync::SyncPipelineConfig {},
        std::vector<std::shared_ptr<invsync::indexer::IIndexerConnectorSync>> {connector},
        "cluster-a",
        std::make_shared<invsync::vd::AgentInFlightRegistry>(),
        manager);

    invsync::endpoints::Handler handler()
    {
        return invsync::endpoints::delete_agent::makeHandler(
            {pipeline, connector, async, invsync::metrics::RequestCounters::make(*manager)});
    }

    uint64_t counted(const std::string& status)
    {
        // The lookup result is dereferenced at once, so ask only for a status whose counter
        // handler() has already registered through RequestCounters::make.
        return static_cast<uint64_t>(manager->get("sync.requests.total." + status)->value());
    }
};

TEST_F(DeleteAgentEndpoint, DeletesBothReportsAndLetsThePipelineAnswer)
{
    auto responder = std::make_shared<synctest::RecordingResponder>();
    handler()(postRequest(R"({"agent_id":7})"), responder);
    // The answer comes from the pipeline and may arrive after the handler returns, so the test
    // waits for it instead of using call(), which reports status 0 when nothing was sent at once.
    const auto answer = responder->wait();
    EXPECT_EQ(answer.status, 200) << answer.body;
    // The numeric id 7 must reach the indexer padded as "007", the form used in the document ids.
    EXPECT_EQ(async->calls(),
              (std::vector<std::string> {"delete 007 kelto-agent-config", "delete 007 kelto-agent-stats"}));
    bool stateDeleted = false;
    for (const auto& line : connector->callsSnapshot())
    {
        // FakeConnector logs "deleteByQuery index agent cluster", so the spaces around 007 match
        // the whole agent field and not a part of another word.
        stateDeleted |= line.find("deleteByQuery") == 0 && line.find(" 007 ") != std::string::npos;
    }
    EXPECT_TRUE(stateDeleted);
}

TEST_F(DeleteAgentEndpoint, RefusalsQueueNothing)
{
    // Built once and kept for the whole test, because handler() passes on the fixture's pipeline
    // pointer, which is reset further down.
    auto refuse = handler();
    auto answer = call(refuse, postRequest(R"({"agent_id":"abc"})"));
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, "{\"error\":\"\\\"agent_id\\\" must be a numeric agent id\",\"code\":400}");
    EXPECT_EQ(call(refuse, postRequest("")).status, 400);
    EXPECT_EQ(counted("400"), 2u);

    connector->available = false;
    answer = call(refuse, postRequest(R"({"agent_id":"1"})"));
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.body, "{\"error\":\"Service unavailable\",\"code\":503}");
    connector->available = true;

    async->throws = true;
    EXPECT_EQ(call(refuse, postRequest(R"({"agent_id":"1"})")).status, 503);
    // The fake throws before it records, so an empty list shows that no deletion was queued.
    EXPECT_TRUE(async->calls().empty());
    EXPECT_EQ(counted("503"), 2u);

    pipeline->stop();
    async->throws = false;
    EXPECT_EQ(call(refuse, postRequest(R"({"agent_id":"1"})")).status, 503);
    // Both report deletions are queued before the stopped pipeline refuses the session, and the
    // refusal does not take them back.
    EXPECT_EQ(async->calls().size(), 2u) << "the report deletions stay queued";

    pipeline.reset();
    EXPECT_EQ(call(refuse, postRequest(R"({"agent_id":"1"})")).status, 503);
}

TEST(MetricsEndpoint, DumpsCompactlyAndAnswers503OnceTheRegistryIsGone)
{
    auto manager = std::make_shared<kelto::metrics::Manager>();
    manager->getOrCreateCounter("sync.agent_busy.total", "d", "count")->add(2);
    auto handler = invsync::endpoints::metrics::makeHandler(manager);
    // The request is null, so the handler has to answer without reading it.
    const auto answer = call(handler, nullptr);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body.find('\n'), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(answer.body)["name"], "holdings_sync");
    // This drops the test's own reference; the 503 below requires that the handler does not keep
    // the manager alive.
    manager.reset();
    const auto gone = call(handler, nullptr);
    EXPECT_EQ(gone.status, 503);
    EXPECT_EQ(gone.body, "{\"error\":\"Service unavailable\",\"code\":503}");
}

} // namespace
