// Tests of SyncPipeline against a fake connector: flushes, ordering, paused and held agents.
#include <gtest/gtest.h>

#include <metrics/manager.hpp>

#include <holdings_sync/requestCounters.hpp>
#include <holdings_sync/syncPipeline.hpp>

#include "fakeConnector.hpp"
#include "logCapture.hpp"
#include "pipelineSupport.hpp"

using namespace invsync::sync;
using invsync::indexer::ConnectorError;
using invsync::vd::AgentInFlightRegistry;
using synctest::bulkPlan;
using synctest::FakeConnector;
using synctest::LogCapture;
using synctest::RecordingResponder;
using synctest::sessionItem;
using synctest::BodyPlan;
using Cause = ConnectorError::Cause;

namespace
{
// Runs SyncPipeline with fake connectors and checks what each session is answered, in which order
// and with which counters. A worker takes sessions from its shard's queue, stages bulk ones on its
// connector, commits them with one flush and then answers them; checksum sessions and agent
// deletions run at once, each with its own answer. The registry decides which agents must wait,
// and changes to it are followed by a notification. Several tests block a flush with a gate or
// pause an agent, so that the next batch has known contents. Responders number their answers from
// a shared sequence, which makes the order testable.
const std::string kOk = R"({"status":"ok"})";
const std::string kUnavailable = R"({"error":"Service unavailable","code":503})";
const std::string kInternal = R"({"error":"Internal error","code":500})";
// Given only for a version conflict while the indexer is available, and the one answer here that
// comes with Retry-After.
const std::string kContention = R"({"error":"indexer contention","code":503,"reason":"version_conflicts"})";

// Mode 1 with payload type 3 is a checksum session, the kind the worker runs immediately and does
// not stage.
BodyPlan checksumPlan(const std::string& agentId)
{
    BodyPlan plan;
    plan.agentId = agentId;
    plan.mode = 1;
    plan.payloadType = 3;
    return plan;
}

class SyncPipelineTest : public ::testing::Test
{
protected:
    // The first worker gets the fixture's connector and further ones get their own, so a test that
    // inspects calls or sets failures should keep to one worker.
    void build(SyncPipelineConfig config = {}, size_t workers = 1, bool withRegistry = true)
    {
        std::vector<std::shared_ptr<invsync::indexer::IIndexerConnectorSync>> connectors;
        for (size_t i = 0; i < workers; ++i)
        {
            connectors.push_back(i == 0 ? connector : std::make_shared<FakeConnector>());
        }
        pipeline = std::make_unique<SyncPipeline>(
            config, std::move(connectors), "cluster-a", withRegistry ? registry : nullptr, manager);
    }

    // An enqueuedAt of 0 means no start time, and such a session adds nothing to the duration
    // histograms. Accepting the item is expected here, so tests of a refusal call enqueue
    // themselves.
    std::shared_ptr<RecordingResponder> submit(const BodyPlan& plan, int64_t enqueuedAt = 0)
    {
        auto responder = std::make_shared<RecordingResponder>(&sequence);
        EXPECT_TRUE(pipeline->enqueue(sessionItem(plan, responder, enqueuedAt)));
        return responder;
    }

    uint64_t counter(const std::string& name) const
    {
        // The cast gives null if the name is registered as another kind of metric, so it must be
        // the name of a counter.
        return std::dynamic_pointer_cast<kelto::metrics::ICounter>(manager->get(name))->get();
    }

    int64_t gauge(const std::string& name) const
    {
        return std::dynamic_pointer_cast<kelto::metrics::IGaugeInt>(manager->get(name))->get();
    }

    // Needs no notification: it only makes later sessions wait, and no waiting worker has anything
    // new to do.
    void pause(const std::string& agent)
    {
        std::lock_guard lock(registry->mutex);
        registry->paused.insert(agent);
    }

    void resume(const std::string& agent)
    {
        {
            std::lock_guard lock(registry->mutex);
            registry->paused.erase(agent);
        }
        // Sent after the lock is released. Without it the worker would not learn that the agent's
        // queued sessions can run.
        registry->notifyWaiters();
    }

    LogCapture logs;
    std::atomic<int> sequence {0};
    std::shared_ptr<FakeConnector> connector = std::make_shared<FakeConnector>();
    std::shared_ptr<AgentInFlightRegistry> registry = std::make_shared<AgentInFlightRegistry>();
    std::shared_ptr<kelto::metrics::Manager> manager = std::make_shared<kelto::metrics::Manager>();
    // Declared last and so destroyed first, while the connector, registry, manager and sequence
    // its worker uses still exist.
    std::unique_ptr<SyncPipeline> pipeline;
};
} // namespace

TEST_F(SyncPipelineTest, OneFlushAnswersEverySessionThatArrivedDuringThePreviousOne)
{
    synctest::Gate gate;
    connector->onFlush = [&] { gate.pass(); };
    build();
    auto first = submit(bulkPlan("007", "a"));
    // The first session must be inside its flush before the others are queued. Otherwise they
    // could join its batch and the number of flushes would vary.
    gate.waitEntered();
    std::vector<std::shared_ptr<RecordingResponder>> waiting;
    uint64_t bytes = 0;
    // Agent 007 is queued again while its first session is still in flight; the pipeline's own
    // hold on an agent does not keep that agent's next session out.
    for (const auto* agent : {"007", "008", "009"})
    {
        waiting.push_back(submit(bulkPlan(agent, "b")));
        bytes += synctest::buildBody(bulkPlan(agent, "b")).size();
    }
    gate.release();
    for (auto& responder : waiting)
    {
        const auto answer = responder->wait();
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, kOk);
        EXPECT_EQ(answer.headers, (std::vector<std::pair<std::string, std::string>> {{"Content-Type", "application/json"}}));
    }
    EXPECT_EQ(first->wait().status, 200);
    // One flush for the first session and one for the three that gathered behind it.
    EXPECT_EQ(connector->countOf("flush"), 2U);
    EXPECT_EQ(counter("sync.bulk.flushes"), 2U);
    EXPECT_EQ(counter("sync.bulk.sessions.total"), 4U);
    EXPECT_EQ(counter("sync.bulk.bytes.total"), bytes + synctest::buildBody(bulkPlan("007", "a")).size());
    EXPECT_EQ(counter("sync.requests.total.200"), 4U);
    // The queue gauges must return to zero once everything is answered, or they would drift
    // upwards over time.
    EXPECT_EQ(gauge("sync.shard.0.depth"), 0);
    EXPECT_EQ(gauge("sync.shard.0.bytes"), 0);
}

TEST_F(SyncPipelineTest, AnImmediateSessionCommitsTheStagedOnesFirst)
{
    synctest::Gate gate;
    connector->onFlush = [&] { gate.pass(); };
    build();
    auto first = submit(bulkPlan("009", "a"));
    gate.waitEntered();
    auto staged = submit(bulkPlan("007", "b"));
    // A checksum reads what the indexer holds, so sessions staged before it must be committed and
    // answered first.
    auto immediate = submit(checksumPlan("007"));
    gate.release();
    EXPECT_EQ(staged->wait().status, 200);
    EXPECT_EQ(immediate->wait().status, 200);
    EXPECT_LT(staged->order, immediate->order);
    const auto calls = connector->callsSnapshot();
    const auto flush = std::find(calls.rbegin(), calls.rend(), "flush");
    const auto search = std::find(calls.begin(), calls.end(), "search kelto-states-fim-files");
    ASSERT_NE(search, calls.end());
    // Turns the reverse iterator of the last flush into a forward index. With 5 calls and the
    // flush at index 3, rend() - flush is 4, and minus 1 gives 3.
    EXPECT_LT(calls.rend() - flush - 1, search - calls.begin());
    // The blocking session and the staged one each needed a flush; the checksum session adds none.
    EXPECT_EQ(counter("sync.bulk.flushes"), 2U);
}

TEST_F(SyncPipelineTest, PausedAgentsWaitInOrderWhileOthersPass)
{
    build();
    pause("008");
    size_t heldInBatch = 0;
    connector->onFlush = [&]
    {
        // The hook runs on the worker's thread, so it needs the registry's mutex to read the
        // holders.
        std::lock_guard lock(registry->mutex);
        if (registry->holders.contains("008"))
        {
            heldInBatch = registry->holders.at("008").count;
        }
    };
    auto paused1 = submit(bulkPlan("008", "first"));
    auto other1 = submit(bulkPlan("007", "x"));
    auto paused2 = submit(bulkPlan("008", "second"));
    auto other2 = submit(bulkPlan("007", "y"));
    EXPECT_EQ(other1->wait().status, 200);
    EXPECT_EQ(other2->wait().status, 200);
    EXPECT_EQ(paused1->answers() + paused2->answers(), 0U);
    // Paused sessions stay in the queue and keep counting towards its depth.
    EXPECT_EQ(gauge("sync.shard.0.depth"), 2);

    resume("008");
    EXPECT_EQ(paused1->wait().status, 200);
    EXPECT_EQ(paused2->wait().status, 200);
    // Both sessions of the agent were in the same batch, and the hold counts sessions, not agents.
    EXPECT_EQ(heldInBatch, 2U);
    // Stopping first makes sure the worker has finished, so the hold on 008 is surely released
    // when it is checked.
    pipeline->stop();
    EXPECT_TRUE(registry->isFree("008"));
    const auto calls = connector->callsSnapshot();
    // Document ids contain the agent and the plan's id, so the recorded calls show which session
    // was staged first.
    const auto firstAt = std::find_if(calls.begin(), calls.end(), [](auto& c) { return c.find("008_first") != std::string::npos; });
    const auto secondAt = std::find_if(calls.begin(), calls.end(), [](auto& c) { return c.find("008_second") != std::string::npos; });
    EXPECT_LT(firstAt, secondAt);
}

TEST_F(SyncPipelineTest, AResumedAgentsSessionsKeepTheirOrderWhenTheResumeComesMidSearch)
{
    // Paused agents queued between an agent's two sessions keep the worker's search busy while
    // the resume comes: the second must still follow the first.
    build();
    // The outcome depends on when the resume meets the worker's search, so one round could pass by
    // luck.
    for (int round = 0; round < 30; ++round)
    {
        SCOPED_TRACE(round);
        pause("001");
        auto first = submit(bulkPlan("001", "first"));
        std::vector<std::shared_ptr<RecordingResponder>> others;
        for (int i = 0; i < 40; ++i)
        {
            // Gives 100 to 139, already three digits long and therefore canonical ids.
            const std::string agent = std::to_string(100 + i);
            pause(agent);
            others.push_back(submit(bulkPlan(agent, "x")));
        }
        auto second = submit(bulkPlan("001", "second"));
        resume("001");
        EXPECT_EQ(first->wait().status, 200);
        EXPECT_EQ(second->wait().status, 200);
        // If the search picked up the resume only after passing the first session, it could take
        // the second one ahead of it.
        EXPECT_LT(first->order, second->order);
        // Empties the queue, so the next round starts with no paused agents left over.
        for (int i = 0; i < 40; ++i)
        {
            resume(std::to_string(100 + i));
        }
        for (const auto& other : others)
        {
            EXPECT_EQ(other->wait().status, 200);
        }
    }
}

TEST_F(SyncPipelineTest, AnExclusivelyHeldAgentWaitsAndStopAnswersIt)
{
    build();
    {
        std::lock_guard lock(registry->mutex);
        // This hold belongs to the lane, not to the pipeline, so the pipeline may neither share it
        // nor remove it.
        registry->holders["008"] = AgentInFlightRegistry::Holder {AgentInFlightRegistry::Holder::kExclusiveLane, 1, {}};
    }
    auto held = submit(bulkPlan("008", "a"));
    // Waiting for 007's answer shows that the worker went past the held session queued before it.
    EXPECT_EQ(submit(bulkPlan("007", "b"))->wait().status, 200);
    EXPECT_EQ(held->answers(), 0U);
    pipeline->stop();
    const auto answer = held->wait();
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.body, kUnavailable);
    EXPECT_EQ(LogCapture::texts(synctest::kInfo),
              (std::vector<std::string> {
                  "Sync pipeline stopped; 1 queued request(s) were answered 503 for the agents to retry."}));
    // Stopping answers the queued session but leaves the other party's hold as it was.
    EXPECT_EQ(registry->holders.at("008").count, 1U);
    // A second stop must not answer the same responder again.
    pipeline->stop();
    EXPECT_EQ(held->answers(), 1U);
}

TEST_F(SyncPipelineTest, TheQueueCapShedsAndStopEmptiesTheGauges)
{
    const auto size = synctest::buildBody(bulkPlan("008", "a")).size();
    SyncPipelineConfig config;
    // The bodies differ only in a one-letter id and have the same size, so two fill the cap
    // exactly and are accepted, and the third goes over it.
    config.maxQueueBytes = 2 * size;
    build(config);
    // Keeps the sessions in the queue, so that their bytes stay counted.
    pause("008");
    auto one = submit(bulkPlan("008", "a"));
    auto two = submit(bulkPlan("008", "b"));
    auto shedResponder = std::make_shared<RecordingResponder>();
    EXPECT_FALSE(pipeline->enqueue(sessionItem(bulkPlan("008", "c"), shedResponder)));
    EXPECT_EQ(counter("sync.pipeline.shed.total"), 1U);
    EXPECT_EQ(gauge("sync.shard.0.depth"), 2);
    EXPECT_EQ(gauge("sync.shard.0.bytes"), static_cast<int64_t>(2 * size));

    pipeline->stop();
    EXPECT_EQ(one->wait().status, 503);
    EXPECT_EQ(two->wait().status, 503);
    // A refused item is not answered by the pipeline. The caller still owns the answer, which is
    // why the route's handler sends its own 503.
    EXPECT_EQ(shedResponder->answers(), 0U);
    EXPECT_EQ(gauge("sync.shard.0.depth"), 0);
    EXPECT_EQ(gauge("sync.shard.0.bytes"), 0);
    // Only the two sessions that the stop answered are counted, not the refused one.
    EXPECT_EQ(counter("sync.requests.total.503"), 2U);
    // Refused because stopping: not shed.
    EXPECT_FALSE(pipeline->enqueue(sessionItem(bulkPlan("007", "d"), shedResponder)));
    EXPECT_EQ(counter("sync.pipeline.shed.total"), 1U);
}

TEST_F(SyncPipelineTest, CapsOfZeroAndASingleOversizedItem)
{
    const auto size = synctest::buildBody(bulkPlan("008", "a")).size();
    SyncPipelineConfig config;
    // One byte less than a single body: the cap applies even when the queue is empty.
    config.maxQueueBytes = size - 1;
    build(config);
    auto responder = std::make_shared<RecordingResponder>();
    EXPECT_FALSE(pipeline->enqueue(sessionItem(bulkPlan("008", "a"), responder)));
    // build creates the new pipeline before it replaces the old one, so the old one is dropped
    // first.
    pipeline.reset();

    // Zero means no limit on the queue, as the three accepted sessions show. For the bulk size it
    // works the other way and closes a batch after each session.
    config.maxQueueBytes = 0;
    config.maxBulkBytes = 0;
    build(config);
    pause("008");
    std::vector<std::shared_ptr<RecordingResponder>> responders;
    for (const auto* id : {"a", "b", "c"})
    {
        responders.push_back(submit(bulkPlan("008", id)));
    }
    resume("008");
    for (auto& r : responders)
    {
        EXPECT_EQ(r->wait().status, 200);
    }
    // Every staged session commits alone.
    EXPECT_EQ(connector->countOf("flush"), 3U);
}

TEST_F(SyncPipelineTest, EachFailureCauseGivesItsAnswerAndCounters)
{
    struct Case
    {
        const char* name;
        std::function<void()> thrower;
        bool available;
        int status;
        std::string body;
        bool retryAfter;
        // Empty when none of the three failure counters may change.
        std::string failureCounter;
    };
    // The cause is captured by value because the inner lambda runs later, on the worker's thread.
    const auto connectorError = [](Cause cause) { return [cause] { throw ConnectorError("indexer said no", cause); }; };
    // Availability decides two of the causes. An exhausted retry budget is 500 while the connector
    // is available and 503 when it is not. A version conflict is answered as contention with
    // Retry-After only while it is available. A server error gives 503 even when available. A
    // cause outside the known values gives 500 and touches no failure counter.
    const std::vector<Case> cases {
        {"other", connectorError(Cause::Other), true, 500, kInternal, false, "other"},
        {"rejected", connectorError(Cause::DocumentsRejected), true, 500, kInternal, false, "documents"},
        {"exhausted", connectorError(Cause::RetryBudgetExhausted), true, 500, kInternal, false, "exhausted"},
        {"exhausted, unavailable", connectorError(Cause::RetryBudgetExhausted), false, 503, kUnavailable, false,
         "exhausted"},
        {"conflict", connectorError(Cause::VersionConflict), true, 503, kContention, true, "documents"},
        {"conflict, unavailable", connectorError(Cause::VersionConflict), false, 503, kUnavailable, false, "documents"},
        {"server error", connectorError(Cause::ServerError), true, 503, kUnavailable, false, "other"},
        {"cause above 4", connectorError(static_cast<Cause>(9)), true, 500, kInternal, false, ""},
        {"standard exception", [] { throw std::runtime_error("boom"); }, true, 500, kInternal, false, "other"},
        {"non-standard exception", [] { throw 42; }, true, 500, kInternal, false, "other"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new connector and manager for each row, so failures and counts from the last row
        // cannot add up.
        connector = std::make_shared<FakeConnector>();
        manager = std::make_shared<kelto::metrics::Manager>();
        SyncPipelineConfig config;
        config.retryAfterSeconds = 15;
        build(config);
        synctest::Gate gate;
        int flushes = 0;
        // The second flush, the batch's, fails; the connector's availability changes with it.
        connector->onFlush = [&]
        {
            gate.pass();
            // The first flush belongs to the blocking session and must succeed. The failure is set
            // inside the hook and still hits this same flush.
            if (++flushes == 2)
            {
                connector->failOn("flush", c.thrower);
                connector->available = c.available;
            }
        };
        // Connector statistics that the pipeline adds to its counters. They must be taken once: 3,
        // 300 and 2 below, even though more than one flush runs.
        connector->stats = {3, 300, 2};
        auto blocker = submit(bulkPlan("009", "a"));
        gate.waitEntered();
        // auto makes this an initializer_list, whose elements are evaluated from left to right, so
        // 007 is queued before 008.
        auto batch = {submit(bulkPlan("007", "a")), submit(bulkPlan("008", "a"))};
        gate.release();
        for (const auto& responder : batch)
        {
            const auto answer = responder->wait();
            EXPECT_EQ(answer.status, c.status);
            EXPECT_EQ(answer.body, c.body);
            EXPECT_EQ(answer.headers.size(), c.retryAfter ? 2U : 1U);
            if (c.retryAfter)
            {
                EXPECT_EQ(answer.headers[1], (std::pair<std::string, std::string> {"Retry-After", "15"}));
            }
        }
        // Counted once for the failed commit, although two sessions receive the contention answer.
        EXPECT_EQ(counter("sync.indexer.conflict.exhausted"), c.retryAfter ? 1U : 0U);
        for (const auto* name : {"documents", "exhausted", "other"})
        {
            EXPECT_EQ(counter(std::string("sync.bulk.flush.failures.") + name), c.failureCounter == name ? 1U : 0U)
                << name;
        }
        // Unlike the counters above, this one counts sessions: both in the batch failed.
        EXPECT_EQ(counter("sync.bulk.sessions.failed"), 2U);
        EXPECT_EQ(counter("sync.indexer.bulk.requests"), 3U);
        EXPECT_EQ(counter("sync.indexer.bulk.bytes.total"), 300U);
        EXPECT_EQ(counter("sync.indexer.conflict.retries"), 2U);

        // The worker goes on serving.
        connector->available = true;
        EXPECT_EQ(submit(bulkPlan("007", "next"))->wait().status, 200);
        // The flush hook refers to the gate and the counter of this round, so the worker must be
        // gone before they are destroyed.
        pipeline.reset();
    }
}

TEST_F(SyncPipelineTest, OddThrowsFromStagingAndAvailabilityDoNotEndTheWorker)
{
    build();
    // Holding the agent back lets all five sessions gather and go out as one batch.
    pause("007");
    std::vector<std::shared_ptr<RecordingResponder>> batch;
    for (const auto* id : {"a", "b", "c", "d"})
    {
        batch.push_back(submit(bulkPlan("007", id)));
    }
    batch.push_back(submit(bulkPlan("007", "e")));
    // The last session fails while being staged, after the other four. All five are answered 500,
    // because the batch shares one commit. The thrown int is no std::exception, so a handler for
    // that type alone would miss it.
    connector->failOn("bulkIndex cluster-a_007_e", [] { throw 42; });
    connector->failOn("flush", [] { throw std::runtime_error("ignored"); });
    connector->onFlush = nullptr;
    resume("007");
    for (auto& r : batch)
    {
        EXPECT_EQ(r->wait().status, 500);
    }
    EXPECT_EQ(counter("sync.bulk.sessions.failed"), 5U);
    // None of these may move: the batch failed in staging, and an error from flush must not be
    // counted on top of that.
    EXPECT_EQ(counter("sync.bulk.flush.failures.other") + counter("sync.bulk.flush.failures.documents") +
                  counter("sync.bulk.flush.failures.exhausted"),
              0U);
    EXPECT_EQ(LogCapture::texts(synctest::kWarning).at(0),
              "Staging a session from agent 007 failed: an exception of an unknown type. The agent will retry.");

    // A check that throws is treated like an indexer that is not available: 503, and the worker
    // carries on.
    connector->availableThrows = true;
    EXPECT_EQ(submit(bulkPlan("007", "f"))->wait().status, 503);
    connector->availableThrows = false;
    EXPECT_EQ(submit(bulkPlan("007", "g"))->wait().status, 200);
}

TEST_F(SyncPipelineTest, ImmediateAndDeletionFailuresAnswerOnlyTheirItem)
{
    build();
    connector->failOn("search", [] { throw 42; });
    EXPECT_EQ(submit(checksumPlan("007"))->wait().status, 500);
    // The failure set above applies once, so this also shows that the worker survived it.
    EXPECT_EQ(submit(checksumPlan("007"))->wait().status, 200);

    // A deletion has no body; the kind, the agent id and the responder are all it needs.
    SyncPipeline::Item deletion;
    deletion.kind = SyncPipeline::Item::DeleteAgent;
    deletion.session.agentId = "007";
    auto deleted = std::make_shared<RecordingResponder>();
    deletion.responder = deleted;
    connector->failOn("deleteByQuery", [] { throw ConnectorError("busy", Cause::VersionConflict); });
    EXPECT_TRUE(pipeline->enqueue(deletion));
    const auto answer = deleted->wait();
    EXPECT_EQ(answer.status, 503);
    // A version conflict during a deletion gives the same answer and the same counter as one
    // during a flush.
    EXPECT_EQ(answer.body, kContention);
    EXPECT_EQ(counter("sync.indexer.conflict.exhausted"), 1U);
    const auto warnings = LogCapture::texts(synctest::kWarning);
    EXPECT_EQ(warnings.back(), "Deleting the state documents of agent 007 failed: busy. The caller may retry.");

    auto again = std::make_shared<RecordingResponder>();
    // The same item is queued again, but with a new responder, because the first has already had
    // its answer.
    deletion.responder = again;
    EXPECT_TRUE(pipeline->enqueue(deletion));
    EXPECT_EQ(again->wait().body, kOk);
}

TEST_F(SyncPipelineTest, DurationsAreObservedBySessionClass)
{
    build();
    // Start times are steady clock readings in nanoseconds, so the test has to use the same clock
    // and unit.
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    // Places the start 5,000,000 ns, or 5 ms, in the past. The minimum of 5000 checked below means
    // that the histogram holds microseconds.
    submit(bulkPlan("007", "a"), now - 5'000'000)->wait();
    submit(checksumPlan("007"), now)->wait();
    submit(checksumPlan("007"))->wait();
    const auto bulk = std::dynamic_pointer_cast<kelto::metrics::IHistogram>(manager->get("sync.session.duration.bulk"));
    const auto immediate =
        std::dynamic_pointer_cast<kelto::metrics::IHistogram>(manager->get("sync.session.duration.immediate"));
    EXPECT_EQ(bulk->snapshot().count, 1U);
    EXPECT_GE(bulk->snapshot().min, 5000U);
    // Two checksum sessions ran, but the second had no start time and is left out. Counting from
    // zero would have recorded a huge duration.
    EXPECT_EQ(immediate->snapshot().count, 1U);
}

TEST_F(SyncPipelineTest, WithoutARegistryEachShardIsFifo)
{
    // Without a registry no agent can be paused or held, so the worker has no reason to pass over
    // a session.
    build({}, 1, false);
    auto a = submit(bulkPlan("008", "a"));
    auto b = submit(checksumPlan("007"));
    auto c = submit(bulkPlan("008", "c"));
    EXPECT_EQ(c->wait().status, 200);
    EXPECT_EQ(b->wait().status, 200);
    EXPECT_EQ(a->wait().status, 200);
    // The checksum session sits between two bulk ones: the first must be committed before it, and
    // the third may not be pulled forward into the first's batch.
    EXPECT_LT(a->order, b->order);
    EXPECT_LT(b->order, c->order);
}

TEST_F(SyncPipelineTest, RegistersItsMetricsPerShard)
{
    build({}, 3);
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(manager->exists(invsync::metrics::shardName(i, "depth")));
        EXPECT_TRUE(manager->exists(invsync::metrics::shardName(i, "bytes")));
    }
    EXPECT_FALSE(manager->exists("sync.shard.3.depth"));
    // A fixed total of 30, so a metric added to or removed from the pipeline has to be reflected
    // here.
    EXPECT_EQ(manager->count(), 3U + 7U + 12U + 2U + 6U);

    // Made on the pipeline's manager after the metrics were counted. The names already exist, so
    // the calls below add to the same counters.
    auto counters = invsync::metrics::RequestCounters::make(*manager);
    counters.count(404);
    counters.count(201);
    // 404 and 201 have no counter of their own and share this one.
    EXPECT_EQ(counter("sync.requests.total.other"), 2U);
}

TEST(SyncPipeline, RefusesToRunWithoutConnectorsAndOnAClashingMetric)
{
    try
    {
        SyncPipeline pipeline({}, {}, "cluster-a", nullptr, nullptr);
        FAIL();
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_STREQ(e.what(), "the sync pipeline needs at least one indexer connector");
    }
    auto manager = std::make_shared<kelto::metrics::Manager>();
    // The pipeline wants a counter under this name. With a gauge already there, construction must
    // fail and not go on without the metric.
    manager->getOrCreateGaugeInt("sync.bulk.flushes", "", "");
    EXPECT_THROW(SyncPipeline({}, {std::make_shared<FakeConnector>()}, "cluster-a", nullptr, manager),
                 std::invalid_argument);
}

TEST(SyncPipeline, TheReleaseListenerDoesNothingOnceThePipelineIsGone)
{
    auto registry = std::make_shared<AgentInFlightRegistry>();
    int later = 0;
    {
        // The pipeline lives only inside this block, while the registry that it registered a
        // listener with lives on.
        SyncPipeline pipeline({}, {std::make_shared<FakeConnector>()}, "cluster-a", registry, nullptr);
    }
    registry->addReleaseListener([&] { ++later; });
    // Calls the listener the pipeline left behind as well, which must not touch the destroyed
    // object or keep the later listener from running.
    registry->notifyWaiters();
    EXPECT_EQ(later, 1);
}
