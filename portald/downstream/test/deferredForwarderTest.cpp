// Tests of DeferredForwarder over a downstream that holds every exchange: shedding,
// body views, the throttled shed warning, outcomes, failing post-processing and the
// post-processing threads growing with the load.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <metrics/manager.hpp>

#include "logCapture.hpp"
#include "portald/downstream/asioUdsHttpClient.hpp"
#include "portald/downstream/deferredForwarder.hpp"
#include "portald/testsupport/fakeUdsPeer.hpp"
#include "portald/testsupport/temporaryDirectory.hpp"
#include "recordingResponder.hpp"

namespace
{
using namespace std::chrono_literals;
using portald::auth::AuthenticatedRequest;
using portald::downstream::DeferredForwarder;
using portald::downstream::DeferredWorkLimiter;
using portald::downstream::DownstreamCompletion;
using portald::downstream::DownstreamError;
using portald::downstream::DownstreamRequest;
using portald::downstream::DownstreamResponse;
using portald::downstream::DownstreamTarget;
using portald::downstream::makeForwarderMetrics;
using portald::downstream::PostProcessor;
using portald::downstream::test::RecordingResponder;
using portald::http::HttpResponse;

// Holds every exchange until the test completes it.
class HeldDownstream final : public portald::downstream::IDownstreamClient
{
public:
    // The arguments of one sendAsync() call. Entries stay in the list after completion, so
    // keepAlive holds its object until the fixture lets go of the downstream.
    struct Held
    {
        DownstreamRequest request;
        std::shared_ptr<const void> keepAlive;
        DownstreamCompletion onDone;
    };

    // Returning without calling onDone leaves the exchange pending, which lets a test look at the
    // state between sending and answering.
    void sendAsync(DownstreamRequest request, std::shared_ptr<const void> keepAlive, DownstreamCompletion onDone) override
    {
        std::lock_guard lock(mutex);
        held.push_back({std::move(request), std::move(keepAlive), std::move(onDone)});
    }

    // The index is the order of the sendAsync() calls, starting at 0, and an unknown one throws
    // from at(). The callback runs on the calling thread and is moved out first, so its captures
    // are released on return although the entry stays. An entry can therefore be completed only
    // once.
    void complete(std::size_t index, DownstreamError error, int status = 0)
    {
        DownstreamResponse response;
        response.status = status;
        auto onDone = std::move(held.at(index).onDone);
        onDone(error, std::move(response));
    }

    std::mutex mutex;
    std::vector<Held> held;
};

// Test time in nanoseconds, moved by hand.
struct ManualClock
{
    std::shared_ptr<std::atomic<int64_t>> now = std::make_shared<std::atomic<int64_t>>(1'000'000'000);
    portald::common::SteadyClock clock() const
    {
        // The returned function holds its own reference to the counter, so it sees later advance()
        // calls and stays valid without the ManualClock object.
        return [now = now] { return now->load(); };
    }
    void advance(std::chrono::seconds by) const { now->fetch_add(std::chrono::nanoseconds(by).count()); }
};

// The payload pairs the owner of the text with a view into it. The string already sits in its
// shared allocation when the view is taken, so the view stays valid as long as the owner does.
// With stamped false, receivedAt keeps its default, which marks a request whose latency is not
// recorded.
std::shared_ptr<const AuthenticatedRequest> agentRequest(std::string body, bool stamped = true)
{
    auto owner = std::make_shared<const std::string>(std::move(body));
    auto request = std::make_shared<AuthenticatedRequest>();
    request->agentId = "007";
    request->payload = {owner, *owner};
    if (stamped)
    {
        request->receivedAt = std::chrono::steady_clock::now();
    }
    return request;
}

// Maps a downstream 200 to 202 and anything else to 503, so a test can tell the mapped answer from
// the raw downstream status.
PostProcessor accepted()
{
    return [](DownstreamError error, const DownstreamResponse& response)
    {
        if (error != DownstreamError::none || response.status != 200)
        {
            return HttpResponse {503, "unavailable", {}};
        }
        return HttpResponse {202, "", {}};
    };
}

class DeferredForwarderTest : public ::testing::Test
{
protected:
    // A capacity of 0 sets no limit. The limiter is kept in the fixture so that a test can read
    // its counts even after the forwarder is destroyed.
    std::unique_ptr<DeferredForwarder> makeForwarder(std::size_t capacity)
    {
        limiter = std::make_shared<DeferredWorkLimiter>(capacity);
        return std::make_unique<DeferredForwarder>(downstream, limiter, 2, makeForwarderMetrics(registry), clock.clock());
    }

    DownstreamTarget target()
    {
        DownstreamTarget t;
        t.socketPath = "queue/sockets/engine-ingest-http.sock";
        t.path = "/events/enriched";
        t.serviceName = "engine";
        // The target carries a plain pointer to the fixture's metrics, so the fixture must outlive
        // every forwarded request. The socket path is never opened here, because HeldDownstream
        // only stores it.
        t.metrics = &endpoint;
        return t;
    }

    // The cast is not checked at run time, so the name must belong to a registered counter.
    uint64_t counter(const std::string& name) const
    {
        return std::static_pointer_cast<kelto::metrics::ICounter>(registry.get(name))->get();
    }

    portald::http::test::LogCapture log;
    kelto::metrics::Manager registry;
    portald::metrics::EndpointHttpMetrics endpoint =
        portald::metrics::makeEndpointHttpMetrics(registry, "stateless", true, "POST");
    // Held exchanges keep slots, so the limiter goes after the downstream.
    std::shared_ptr<DeferredWorkLimiter> limiter;
    std::shared_ptr<HeldDownstream> downstream = std::make_shared<HeldDownstream>();
    ManualClock clock;
};

TEST_F(DeferredForwarderTest, FullSlotsShedAtOnceWithoutDisturbingThePendingRequest)
{
    // With one slot, the first request occupies it and the second finds none free.
    auto forwarder = makeForwarder(1);
    auto first = std::make_shared<RecordingResponder>();
    auto second = std::make_shared<RecordingResponder>();
    forwarder->forward(agentRequest("batch one"), first, target(), accepted());
    forwarder->forward(agentRequest("batch two"), second, target(), accepted());

    // A wait of 0 ms is enough because the refusal is answered inside forward() itself, not by a
    // later completion.
    const auto shed = second->waitForAnswer(0ms);
    ASSERT_TRUE(shed.has_value());
    EXPECT_EQ(shed->status, 503);
    EXPECT_EQ(shed->body, R"({"error":"Service unavailable","code":503})");
    EXPECT_EQ(shed->headers, (portald::http::HeaderList {{"Content-Type", "application/json"}}));
    EXPECT_EQ(limiter->rejectedTotal.load(), 1U);
    EXPECT_EQ(endpoint.responses.status503->get(), 1U);
    // The first request is still pending, and the downstream saw a single exchange: the refused
    // request never got that far.
    EXPECT_FALSE(first->waitForAnswer(0ms).has_value());
    ASSERT_EQ(downstream->held.size(), 1U);

    downstream->complete(0, DownstreamError::none, 200);
    const auto answer = first->waitForAnswer();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 202);
    EXPECT_EQ(endpoint.responses.status2xx->get(), 1U);
    // Two stamped requests were answered but one latency was recorded, so the refused one is not
    // timed.
    EXPECT_EQ(endpoint.latency->snapshot().count, 1U);
    // An answer having arrived does not show that the slot is free yet, so the forwarder is
    // destroyed before the count is read.
    first.reset();
    forwarder.reset();
    EXPECT_EQ(limiter->inUse.load(), 0U);
}

TEST_F(DeferredForwarderTest, BodyTravelsAsAViewKeptAliveByTheRequest)
{
    auto forwarder = makeForwarder(0);
    const auto request = agentRequest("H {}\nE one\n");
    auto t = target();
    t.headers = {{"X-Kelto-Agent-Id", "007"}};
    t.contentType = "text/plain";
    t.responseTimeoutMs = 1234;
    forwarder->forward(request, std::make_shared<RecordingResponder>(), t, accepted());

    ASSERT_EQ(downstream->held.size(), 1U);
    const auto& held = downstream->held[0];
    // The addresses are compared, not the text: equal pointers show that the body was not copied
    // on its way to the client.
    EXPECT_EQ(held.request.body.data(), request->payload.bytes.data());
    // The keep-alive handle is the request itself, which owns the bytes the view points at.
    EXPECT_EQ(held.keepAlive, request);
    EXPECT_EQ(held.request.path, "/events/enriched");
    EXPECT_EQ(held.request.contentType, "text/plain");
    EXPECT_EQ(held.request.responseTimeoutMs, 1234);
    EXPECT_EQ(held.request.headers, t.headers);
    // Slots are counted even when the capacity of 0 sets no limit.
    EXPECT_EQ(limiter->inUse.load(), 1U);
}

TEST_F(DeferredForwarderTest, ShedWarningIsThrottledToOneLinePerInterval)
{
    auto forwarder = makeForwarder(1);
    // This request takes the only slot and is never completed, so each later one is refused.
    forwarder->forward(agentRequest("held"), std::make_shared<RecordingResponder>(), target(), accepted());
    for (int i = 0; i < 1000; ++i)
    {
        forwarder->forward(agentRequest("shed"), std::make_shared<RecordingResponder>(), target(), accepted());
    }
    const std::string head = "Deferred-work slots exhausted (capacity 1): shed ";
    // The clock stands still during the loop, so only the first of the 1000 refusals writes a
    // line, and that line can count just itself. The other 999 are remembered for the next one.
    ASSERT_EQ(log.containing(head).size(), 1U);
    EXPECT_NE(log.containing(head)[0].find("shed 1 request(s) with 503 so far."), std::string::npos);

    // After 90 s the next refusal may log again. It reports the 999 silent ones plus itself, which
    // gives 1000 for the interval, while the total since the start is 1001.
    clock.advance(90s);
    forwarder->forward(agentRequest("shed"), std::make_shared<RecordingResponder>(), target(), accepted());
    ASSERT_EQ(log.containing(head).size(), 2U);
    EXPECT_NE(log.containing(head)[1].find("shed 1000 request(s) with 503 in the last 90 s."), std::string::npos);
    EXPECT_EQ(limiter->rejectedTotal.load(), 1001U);
}

// One downstream outcome with the counter it should raise and a fragment of the line it should
// log. The status is 0 for exchanges that failed without a response.
struct OutcomeCase
{
    const char* name;
    DownstreamError error;
    int status;
    const char* counter;  // null: nothing counted
    const char* line;     // null: nothing logged
};

class ForwarderOutcomeTest
    : public DeferredForwarderTest
    , public ::testing::WithParamInterface<OutcomeCase>
{
};

TEST_P(ForwarderOutcomeTest, CountsLogsAndHandsTheRealOutcomeOn)
{
    const auto& param = GetParam();
    auto forwarder = makeForwarder(4);
    DownstreamError seenError {};
    // Starting at -1 shows whether the post-processor ran at all, since a failed exchange
    // legitimately hands over status 0.
    int seenStatus = -1;
    auto responder = std::make_shared<RecordingResponder>();
    // The post-processor answers 503 in every case, even for a downstream 200. The counters and
    // log lines checked below must therefore come from the downstream outcome, not from the answer
    // sent to the agent.
    forwarder->forward(agentRequest("x"),
                       responder,
                       target(),
                       [&](DownstreamError error, const DownstreamResponse& response)
                       {
                           seenError = error;
                           seenStatus = response.status;
                           return HttpResponse {503, "", {}};
                       });
    downstream->complete(0, param.error, param.status);
    // The lambda writes to locals of this test, so the answer is awaited before they are read.
    ASSERT_TRUE(responder->waitForAnswer().has_value());

    EXPECT_EQ(seenError, param.error);
    EXPECT_EQ(seenStatus, param.status);
    // Every forwarder counter is checked, not only the expected one, so an outcome that also
    // raised a second counter would fail.
    const auto names = registry.getAllNames();
    for (const auto& name : names)
    {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. It leaves out the endpoint metrics that share the registry.
        if (name.rfind("portald.forwarder.", 0) == 0)
        {
            const bool expected = param.counter != nullptr && name == param.counter;
            EXPECT_EQ(counter(name), expected ? 1U : 0U) << name;
        }
    }
    const auto lines = log.containing("The engine answered HTTP");
    const auto failures = log.containing("Downstream call to the engine failed");
    if (param.line == nullptr)
    {
        EXPECT_TRUE(lines.empty() && failures.empty());
    }
    else
    {
        // A bad status and a failed exchange have different wordings. The sum requires exactly one
        // line of either kind, so logging both would fail too.
        ASSERT_EQ(lines.size() + failures.size(), 1U);
        const auto& text = lines.empty() ? failures[0] : lines[0];
        EXPECT_NE(text.find(param.line), std::string::npos) << text;
    }
}

// The statuses sit on both sides of each rule: 499 is neither counted nor logged, 404 and 405
// count as a route mismatch, and 503 counts as a downstream 5xx. Each error code then has its own
// counter, and the fragments check that the line names the matching setting or cause. The last
// argument turns the name field into the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Outcomes,
    ForwarderOutcomeTest,
    ::testing::Values(
        OutcomeCase {"Ok", DownstreamError::none, 200, nullptr, nullptr},
        OutcomeCase {"Status499", DownstreamError::none, 499, nullptr, nullptr},
        OutcomeCase {"Status404", DownstreamError::none, 404, "portald.forwarder.route_mismatch",
                     "HTTP 404 for 1 request(s) so far: the request path does not match a route"},
        OutcomeCase {"Status405", DownstreamError::none, 405, "portald.forwarder.route_mismatch", "HTTP 405"},
        OutcomeCase {"Status503", DownstreamError::none, 503, "portald.forwarder.downstream_5xx",
                     "The engine answered HTTP 503 for 1 request(s) so far; answering 503."},
        OutcomeCase {"ConnectFailed", DownstreamError::connect_failed, 0, "portald.forwarder.error.connect",
                     "(connect_failed) for 1 request(s) so far; answering 503. Check that the downstream service is "
                     "running and listening on that socket."},
        OutcomeCase {"ConnectTimeout", DownstreamError::connect_timeout, 0, "portald.forwarder.error.connect_timeout",
                     "'downstream_connect_timeout'"},
        OutcomeCase {"WriteTimeout", DownstreamError::write_timeout, 0, "portald.forwarder.error.write_timeout",
                     "not draining its socket"},
        OutcomeCase {"ResponseTimeout", DownstreamError::response_timeout, 0,
                     "portald.forwarder.error.response_timeout", "'downstream_response_timeout'"},
        OutcomeCase {"Transport", DownstreamError::transport_error, 0, "portald.forwarder.error.transport",
                     "broke mid-exchange"},
        OutcomeCase {"Protocol", DownstreamError::protocol_error, 0, "portald.forwarder.error.protocol",
                     "not valid HTTP"},
        OutcomeCase {"TooLarge", DownstreamError::response_too_large, 0, "portald.forwarder.error.response_too_large",
                     "'downstream_max_response_body_size'"},
        OutcomeCase {"ConnectBusy", DownstreamError::connect_busy, 0, "portald.forwarder.error.connect_busy",
                     "(connect_busy) for 1 request(s) so far; answering 503. The downstream service is not accepting "
                     "connections as fast as they come (it is busy), or no descriptor was left for the call."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeferredForwarderTest, FailingPostProcessorsAnswer500)
{
    auto forwarder = makeForwarder(0);
    auto throwing = std::make_shared<RecordingResponder>();
    auto empty = std::make_shared<RecordingResponder>();
    // The return type is spelled out because a body that only throws would be deduced as void,
    // which does not convert to a PostProcessor.
    forwarder->forward(agentRequest("x"),
                       throwing,
                       target(),
                       [](DownstreamError, const DownstreamResponse&) -> HttpResponse
                       { throw std::runtime_error("boom"); });
    // An empty std::function throws std::bad_function_call when it is called, so a missing
    // post-processor ends on the same path as one that throws. This request is also unstamped,
    // which the latency check below relies on.
    forwarder->forward(agentRequest("x", false), empty, target(), PostProcessor {});
    downstream->complete(0, DownstreamError::none, 200);
    downstream->complete(1, DownstreamError::none, 200);

    // Both failures must give the agent the same generic body; the exception's text goes to the
    // log only.
    for (const auto& responder : {throwing, empty})
    {
        const auto answer = responder->waitForAnswer();
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->status, 500);
        EXPECT_EQ(answer->body, R"({"error":"Internal server error","code":500})");
    }
    EXPECT_EQ(log.containing("PostProcessor threw, answering 500: boom").size(), 1U);
    EXPECT_EQ(log.containing("PostProcessor threw, answering 500: bad_function_call").size(), 1U);
    EXPECT_EQ(endpoint.responses.status500->get(), 2U);
    // Only the stamped request is timed.
    EXPECT_EQ(endpoint.latency->snapshot().count, 1U);
}

TEST_F(DeferredForwarderTest, ThrowingResponderStillGivesTheSlotBack)
{
    auto forwarder = makeForwarder(1);
    // This responder records the answer and then throws from send(), so the wait below succeeds
    // although sending failed.
    auto responder = std::make_shared<RecordingResponder>(true);
    forwarder->forward(agentRequest("x"), responder, target(), accepted());
    downstream->complete(0, DownstreamError::none, 200);
    ASSERT_TRUE(responder->waitForAnswer().has_value());
    // The responder and forwarder are gone before the count is read, so a slot still in use could
    // not be blamed on work that has yet to finish.
    responder.reset();
    forwarder.reset();

    EXPECT_EQ(limiter->inUse.load(), 0U);
    EXPECT_EQ(log.containing("responder->send() threw: transport gone").size(), 1U);
}

// The pool starts with one thread and grows while its threads are busy, to the two asked for:
// two post-processors that wait for each other both run.
TEST_F(DeferredForwarderTest, BusyPostProcessingGrowsToTheConfiguredThreads)
{
    auto forwarder = makeForwarder(0);
    std::atomic<int> running {0};
    // Each call raises the count and waits up to 5 s for the other. On a single thread the first
    // would wait in vain and answer 504, and only then would the second start; 202 from both needs
    // two threads at the same time.
    const PostProcessor meeting = [&running](DownstreamError, const DownstreamResponse&)
    {
        ++running;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (running.load() < 2 && std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for(1ms);
        }
        return HttpResponse {running.load() >= 2 ? 202 : 504, "", {}};
    };
    const auto first = std::make_shared<RecordingResponder>();
    const auto second = std::make_shared<RecordingResponder>();
    forwarder->forward(agentRequest("x"), first, target(), meeting);
    forwarder->forward(agentRequest("x"), second, target(), meeting);
    downstream->complete(0, DownstreamError::none, 200);
    downstream->complete(1, DownstreamError::none, 200);

    for (const auto& responder : {first, second})
    {
        // The wait is longer than the 5 s inside the post-processor, so a pool that does not grow
        // shows up as a 504 rather than as a missing answer.
        const auto answer = responder->waitForAnswer(10s);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->status, 202);
    }
}

TEST_F(DeferredForwarderTest, DestructionSendsTheAnswersAlreadyQueued)
{
    auto forwarder = makeForwarder(0);
    std::vector<std::shared_ptr<RecordingResponder>> responders;
    // Each exchange is completed at once but no answer is awaited, so some of the 50 may still be
    // queued when the forwarder is destroyed.
    for (int i = 0; i < 50; ++i)
    {
        responders.push_back(std::make_shared<RecordingResponder>());
        forwarder->forward(agentRequest("x"), responders.back(), target(), accepted());
        downstream->complete(static_cast<std::size_t>(i), DownstreamError::none, 200);
    }
    forwarder.reset();

    for (const auto& responder : responders)
    {
        // Destruction must have sent everything already, so no waiting time is allowed here.
        ASSERT_TRUE(responder->waitForAnswer(0ms).has_value());
    }
    EXPECT_EQ(limiter->inUse.load(), 0U);
}

TEST(DeferredWorkLimiterTest, ConcurrentTakersNeverPassTheCapacity)
{
    DeferredWorkLimiter limiter(3);
    std::atomic<std::size_t> highest {0};
    std::vector<std::thread> threads;
    // Eight threads make 2000 attempts each, 16000 in all, for three slots. Attempts that find no
    // slot simply go on to the next round.
    for (int t = 0; t < 8; ++t)
    {
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < 2000; ++i)
                {
                    // The slot lives until the end of this if block, so the count is read while
                    // the thread still holds it and includes its own slot.
                    if (auto slot = limiter.tryAcquire())
                    {
                        auto seen = limiter.inUse.load();
                        auto previous = highest.load();
                        // Keeps the highest count seen by any thread. A failed exchange reloads
                        // previous: with seen 2 and previous 1, if another thread has stored 3
                        // meanwhile, previous becomes 3 and the loop ends without lowering the
                        // maximum.
                        while (seen > previous && !highest.compare_exchange_weak(previous, seen))
                        {
                        }
                    }
                }
            });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    EXPECT_LE(highest.load(), 3U);
    // All threads are joined and their slots destroyed, so anything above 0 would be a slot that
    // was not returned.
    EXPECT_EQ(limiter.inUse.load(), 0U);

    // A capacity of 0 refuses nobody. The vector keeps all 1000 slots alive so that the count can
    // reach 1000.
    DeferredWorkLimiter unlimited(0);
    std::vector<std::shared_ptr<DeferredWorkLimiter::Slot>> held;
    for (int i = 0; i < 1000; ++i)
    {
        held.push_back(unlimited.tryAcquire());
    }
    EXPECT_EQ(unlimited.inUse.load(), 1000U);
}

// Asking for the metrics twice must give the same counters. The registry then holds 10 entries and
// not 20: route mismatch, downstream 5xx and one for each of the eight error kinds.
TEST(ForwarderMetricsTest, SecondBundleSharesTheCounters)
{
    kelto::metrics::Manager registry;
    const auto first = makeForwarderMetrics(registry);
    const auto second = makeForwarderMetrics(registry);
    EXPECT_EQ(first.routeMismatch, second.routeMismatch);
    EXPECT_EQ(registry.count(), 10U);
    EXPECT_EQ(registry.getMetadata("portald.forwarder.error.write_timeout").description,
              "'portald.downstream_write_timeout' elapsed (peer not reading)");
}

// The whole road over a real socket: slot, exchange, post-processor, answer.
TEST(ForwardToIngestTest, BatchReachesTheIngestAndTheAgentGetsTheMappedAnswer)
{
    // The directory is declared before the peer, so it is removed only after the peer that uses
    // the socket inside it is gone.
    portald::testsupport::TemporaryDirectory directory("forward-ingest");
    const auto socket = directory / "ingest.sock";
    portald::testsupport::FakeUdsPeer ingest(socket, kelto::uds_http::Method::POST, "/events/enriched",
                                             [](const auto&) { return portald::testsupport::FakeUdsAnswer {200, "{}"}; });
    auto client = std::make_shared<portald::downstream::AsioUdsHttpClient>(portald::downstream::DownstreamConfig {});
    client->start();
    kelto::metrics::Manager registry;
    auto limiter = std::make_shared<DeferredWorkLimiter>(8);
    auto forwarder = std::make_unique<DeferredForwarder>(client, limiter, 1, makeForwarderMetrics(registry));
    auto responder = std::make_shared<RecordingResponder>();
    // This target sets no endpoint metrics, so the exchange also runs through the forwarder
    // without them.
    DownstreamTarget t;
    t.socketPath = socket;
    t.path = "/events/enriched";
    t.headers = {{"X-Kelto-Agent-Id", "007"}};

    // The real client sends from a view, so the body compared below has travelled from the
    // request's own memory through the socket.
    forwarder->forward(agentRequest("H {\"agent\":{\"id\":\"007\"}}\nE event\n"), responder, t, accepted());

    const auto answer = responder->waitForAnswer();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 202);
    const auto received = ingest.requests();
    ASSERT_EQ(received.size(), 1U);
    EXPECT_EQ(received[0].body, "H {\"agent\":{\"id\":\"007\"}}\nE event\n");
    // The header was sent as X-Kelto-Agent-Id; the peer's map is looked up in lower case.
    EXPECT_EQ(received[0].headers.at("x-kelto-agent-id"), "007");
    // The client stops first, then everything that might still hold the slot is released, and only
    // then is the count read.
    client->stop();
    forwarder.reset();
    responder.reset();
    client.reset();
    EXPECT_EQ(limiter->inUse.load(), 0U);
}

} // namespace
