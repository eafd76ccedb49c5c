// Tests of the forwarding handlers over a scripted downstream client: the answer table,
// checks before forwarding, a busy engine or no descriptor left answered with Retry-After.
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include <metrics/manager.hpp>
#include <portald/downstream/asioUdsHttpClient.hpp>
#include <portald/downstream/forwarderMetrics.hpp>
#include <portald/endpoints/forwardingEndpoints.hpp>
#include <portald/testsupport/temporaryDirectory.hpp>
#include <testkit/fullBacklog.hpp>
#include <testkit/usedUpDescriptors.hpp>

#include "recordingResponder.hpp"

using namespace portald;
using downstream::DownstreamError;
using downstream::DownstreamResponse;

namespace
{
// Answers every exchange at once with the scripted outcome and keeps the requests.
class ScriptedClient : public downstream::IDownstreamClient
{
public:
    // Completes on the calling thread before returning. The request is recorded first, so a test
    // that has received its answer can rely on finding the entry.
    void sendAsync(downstream::DownstreamRequest request, std::shared_ptr<const void>,
                   downstream::DownstreamCompletion onDone) override
    {
        {
            std::lock_guard lock(mutex);
            // The body is copied into a string of its own, so the record does not depend on the
            // caller's buffer.
            requests.push_back({request.socketPath, request.path, request.contentType, request.headers,
                                std::string(request.body), request.responseTimeoutMs});
        }
        // Called after the lock is released, so a completion that takes the mutex or sends again
        // does not deadlock.
        if (onDone)
        {
            onDone(error, response);
        }
    }

    struct Seen
    {
        std::string socketPath;
        std::string path;
        std::string contentType;
        downstream::HeaderPairs headers;
        std::string body;
        int32_t responseTimeoutMs;
    };
    // Guards requests, which the forwarder's pool fills while the test reads them. The scripted
    // outcome below is not guarded, so it must not be changed while an exchange is running.
    std::mutex mutex;
    std::vector<Seen> requests;
    DownstreamError error {DownstreamError::none};
    DownstreamResponse response {200, "{\"ok\":1}", {}};
};

// Waits for the one answer the forwarder sends from its pool.
class AwaitedResponder : public http::IHttpResponder
{
public:
    // Good for one answer: setting the promise a second time would throw.
    void send(http::HttpResponse response) override { m_promise.set_value(std::move(response)); }
    // Waits without a limit and uses up the future, so it can be called once.
    http::HttpResponse get() { return m_future.get(); }

private:
    std::promise<http::HttpResponse> m_promise;
    std::future<http::HttpResponse> m_future {m_promise.get_future()};
};

// Builds an authenticated request whose payload shares ownership of the body, since the
// forwarder's pool may still need it after the handler has returned.
std::shared_ptr<const auth::AuthenticatedRequest> request(const std::string& agent, const std::string& body)
{
    auto built = std::make_shared<auth::AuthenticatedRequest>();
    built->agentId = agent;
    auto owner = std::make_shared<std::string>(body);
    built->payload.bytes = *owner;
    built->payload.owner = owner;
    return built;
}

} // namespace

TEST(ForwardingPostProcess, AnswerTable)
{
    // The body "down" marks the downstream's own text, so each check shows whether it was passed
    // on or replaced.
    const auto of = [](int status) { return DownstreamResponse {status, "down", {}}; };
    using endpoints::config::postProcess;
    // The same 201 is treated differently by the two endpoints: config hands the downstream body
    // through, stats replaces it with "{}".
    EXPECT_EQ(postProcess(DownstreamError::none, of(201)).body, "down");
    EXPECT_EQ(postProcess(DownstreamError::none, of(400)).body, R"({"error":"Invalid config document","code":400})");
    EXPECT_EQ(endpoints::stats::postProcess(DownstreamError::none, of(201)).body, "{}");
    EXPECT_EQ(endpoints::stats::postProcess(DownstreamError::none, of(400)).body,
              R"({"error":"Invalid stats document","code":400})");
    // For events a downstream 200 becomes a bare 202, with neither body nor headers.
    const auto accepted = endpoints::stateless::postProcess(DownstreamError::none, of(200));
    EXPECT_EQ(accepted.status, 202);
    EXPECT_TRUE(accepted.body.empty());
    EXPECT_TRUE(accepted.headers.empty());
    // For these three endpoints each of these statuses becomes the same 503, so the downstream's
    // 403 or 404 is not shown to the agent. The stateful endpoint below behaves differently.
    for (const int status : {403, 404, 405, 409, 429, 500, 502, 503})
    {
        for (const auto& result : {postProcess(DownstreamError::none, of(status)),
                                   endpoints::stats::postProcess(DownstreamError::none, of(status)),
                                   endpoints::stateless::postProcess(DownstreamError::none, of(status))})
        {
            EXPECT_EQ(result.status, 503) << status;
            EXPECT_EQ(result.body, R"({"error":"Service unavailable","code":503})");
        }
    }
    EXPECT_EQ(endpoints::stateless::postProcess(DownstreamError::none, of(413)).body,
              R"({"error":"Request payload is too large","code":413})");
    // The transport error wins over the status: a 200 beside connect_failed still gives 503.
    EXPECT_EQ(postProcess(DownstreamError::connect_failed, of(200)).status, 503);

    // A busy engine tells the agent when to come back; one that is gone does not.
    using Header = std::pair<std::string, std::string>;
    const auto busy = endpoints::stateless::postProcess(DownstreamError::connect_busy, of(0));
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.body, R"({"error":"Service unavailable","code":503})");
    EXPECT_EQ(busy.headers.back(), Header("Retry-After", "1"));
    // The first retry-after value is not a number and is skipped, so "2" is used. The downstream
    // body is replaced, but the delay survives.
    const auto queueFull = endpoints::stateless::postProcess(
        DownstreamError::none, {503, "full", {{"retry-after", "x"}, {"retry-after", "2"}}});
    EXPECT_EQ(queueFull.body, R"({"error":"Service unavailable","code":503})");
    EXPECT_EQ(queueFull.headers.back(), Header("Retry-After", "2"));
    // One header means that no Retry-After was added.
    EXPECT_EQ(endpoints::stateless::postProcess(DownstreamError::connect_failed, of(0)).headers.size(), 1U);

    using endpoints::stateful::postProcess;
    // The three-argument calls from here on pick the stateful overload. It passes 409 and 500
    // through with their own status, while a 201, a success elsewhere, is answered with 503.
    EXPECT_EQ(postProcess(DownstreamError::none, of(409), 20).body, "down");
    EXPECT_EQ(postProcess(DownstreamError::none, of(500), 20).status, 500);
    EXPECT_EQ(postProcess(DownstreamError::none, of(201), 20).status, 503);
    // "soon" is skipped and the first usable value, 30, wins over both the later 40 and the 20
    // given as argument. Unlike the other endpoints, this one keeps the downstream body.
    const auto retry = postProcess(
        DownstreamError::none, {503, "busy", {{"retry-after", "soon"}, {"retry-after", "30"}, {"retry-after", "40"}}}, 20);
    EXPECT_EQ(retry.body, "busy");
    EXPECT_EQ(retry.headers.back(), (std::pair<std::string, std::string>("Retry-After", "30")));
    // A value of seven digits is dropped, and the argument 20 does not take its place.
    EXPECT_EQ(postProcess(DownstreamError::none, {503, "", {{"retry-after", "1234567"}}}, 20).headers.size(), 1U);
    // On a response timeout the argument itself becomes the Retry-After value. Zero means no such
    // header, and a failed connection gets none even with 20 given.
    EXPECT_EQ(postProcess(DownstreamError::response_timeout, of(0), 20).headers.back().second, "20");
    EXPECT_EQ(postProcess(DownstreamError::response_timeout, of(0), 0).headers.size(), 1U);
    EXPECT_EQ(postProcess(DownstreamError::connect_failed, of(0), 20).headers.size(), 1U);
}

TEST(ForwardingHandlers, CheckedBeforeForwarding)
{
    kelto::metrics::Manager registry;
    const auto metrics = metrics::makeEndpointHttpMetrics(registry, "config", false, "POST");
    auto client = std::make_shared<ScriptedClient>();
    // Declared before the handlers that are built over it, so it is destroyed after them.
    downstream::DeferredForwarder forwarder(client, std::make_shared<downstream::DeferredWorkLimiter>(4), 1,
                                            downstream::makeForwarderMetrics(registry));

    auto config = endpoints::config::makeHandler(forwarder, "inv.sock", &metrics);
    auto empty = std::make_shared<endpointstest::RecordingResponder>();
    // The refusal is sent on the calling thread, so a plain recording responder can be read
    // straight away.
    config(request("001", ""), empty);
    ASSERT_EQ(empty->sent.size(), 1U);
    EXPECT_EQ(empty->sent[0].body, R"({"error":"Empty request body","code":400})");
    EXPECT_EQ(metrics.responses.status400->get(), 1U);

    auto forwarded = std::make_shared<AwaitedResponder>();
    // This answer comes from the forwarder's pool, so the test has to wait for it before looking
    // at what the client saw.
    config(request("001", R"({"modules":{}})"), forwarded);
    EXPECT_EQ(forwarded->get().body, "{\"ok\":1}");
    {
        std::lock_guard lock(client->mutex);
        // One request, not two: the empty body was refused before it reached the client.
        ASSERT_EQ(client->requests.size(), 1U);
        EXPECT_EQ(client->requests[0].socketPath, "inv.sock");
        EXPECT_EQ(client->requests[0].path, "/config");
        EXPECT_EQ(client->requests[0].contentType, "application/json");
        EXPECT_EQ(client->requests[0].headers,
                  (downstream::HeaderPairs {{"X-Kelto-Agent-Id", "001"}}));
        EXPECT_EQ(client->requests[0].body, R"({"modules":{}})");
    }

    auto stateless = endpoints::stateless::makeHandler(forwarder, "engine.sock", &metrics);
    auto foreign = std::make_shared<endpointstest::RecordingResponder>();
    // The batch header names agent 001 but the sender is 002, so it is refused with 400 without
    // being forwarded.
    stateless(request("002", "H {\"kelto\":{\"agent\":{\"id\":\"001\"}}}\n"), foreign);
    ASSERT_EQ(foreign->sent.size(), 1U);
    EXPECT_EQ(foreign->sent[0].body, R"({"error":"Invalid event batch","code":400})");
    auto batch = std::make_shared<AwaitedResponder>();
    // This batch names its own sender and carries an event line. The client's 200 reaches the
    // agent as 202.
    stateless(request("001", "H {\"kelto\":{\"agent\":{\"id\":\"001\"}}}\nE 1\n"), batch);
    EXPECT_EQ(batch->get().status, 202);
    // Held until the test ends, so nothing more may be sent through this client below. As the last
    // lock taken it is released before the forwarder is destroyed.
    std::lock_guard lock(client->mutex);
    // Config and the accepted batch make two; the foreign batch left no trace.
    ASSERT_EQ(client->requests.size(), 2U);
    EXPECT_EQ(client->requests[1].path, "/events/enriched");
    EXPECT_EQ(client->requests[1].contentType, "application/x-ndjson");
    // No agent header here, unlike /config: the batch carries the agent's ID in its own first
    // line.
    EXPECT_TRUE(client->requests[1].headers.empty());

    // The target is plain data, so the path, timeout and content type can be checked without an
    // exchange.
    const auto target = endpoints::stateful::target("inv.sock", "007", 20000);
    EXPECT_EQ(target.responseTimeoutMs, 20000);
    EXPECT_EQ(target.contentType, "application/octet-stream");
    EXPECT_STREQ(target.serviceName, "inventory sync server");
}

TEST(ForwardingHandlers, ABatchForAnEngineWhoseBacklogIsFullIsAnsweredBusyWithRetryAfter)
{
    portald::testsupport::TemporaryDirectory directory {"forwarding-backlog"};
    const auto socket = directory / "engine-ingest-http.sock";
    // Kept outside the inner block so that the socket stays in this state until the answer has
    // arrived.
    testkit::FullBacklog full(socket);
    kelto::metrics::Manager registry;
    const auto metrics = metrics::makeEndpointHttpMetrics(registry, "stateless", false, "POST");
    auto client = std::make_shared<downstream::AsioUdsHttpClient>(downstream::DownstreamConfig {});
    client->start();
    // Kept outside the block so the counters can be read once the forwarder is gone.
    const auto counters = downstream::makeForwarderMetrics(registry);
    {
        downstream::DeferredForwarder forwarder(client, std::make_shared<downstream::DeferredWorkLimiter>(4), 1,
                                                counters);
        auto stateless = endpoints::stateless::makeHandler(forwarder, socket, &metrics);
        auto answered = std::make_shared<AwaitedResponder>();
        stateless(request("001", "H {\"kelto\":{\"agent\":{\"id\":\"001\"}}}\nE one\n"), answered);
        const auto answer = answered->get();
        EXPECT_EQ(answer.status, 503);
        EXPECT_EQ(answer.headers.back(), (std::pair<std::string, std::string>("Retry-After", "1")));
    }
    // The forwarder ended with the block above, so none of its work can reach the client after the
    // stop.
    client->stop();
    // Busy and unreachable have separate counters, and one refused batch must show up in just the
    // first.
    EXPECT_EQ(counters.connectBusy->get(), 1U);
    EXPECT_EQ(counters.connect->get(), 0U) << "busy, not gone";
}

// With no descriptor left for the call nothing reaches the engine: the agent is told when to come back, as by a
// busy engine, whether the client has made an exchange before or this is its first.
TEST(ForwardingHandlers, ABatchWhileNoDescriptorIsLeftIsAnsweredBusyWithRetryAfter)
{
    portald::testsupport::TemporaryDirectory directory {"forwarding-descriptors"};
    const auto socket = directory / "engine-ingest-http.sock";
    const auto batch = [] { return request("001", "H {\"kelto\":{\"agent\":{\"id\":\"001\"}}}\nE one\n"); };
    // Registry, client and forwarder are new in each round, so in the first one the client really
    // has made no exchange yet.
    for (const bool exchangedBefore : {false, true})
    {
        SCOPED_TRACE(exchangedBefore ? "after an exchange" : "the first exchange");
        kelto::metrics::Manager registry;
        const auto metrics = metrics::makeEndpointHttpMetrics(registry, "stateless", false, "POST");
        auto client = std::make_shared<downstream::AsioUdsHttpClient>(downstream::DownstreamConfig {});
        client->start();
        {
            downstream::DeferredForwarder forwarder(client, std::make_shared<downstream::DeferredWorkLimiter>(4), 1,
                                                    downstream::makeForwarderMetrics(registry));
            auto stateless = endpoints::stateless::makeHandler(forwarder, socket, &metrics);
            if (exchangedBefore)
            {
                // No engine listens: gone, not busy.
                auto answered = std::make_shared<AwaitedResponder>();
                stateless(batch(), answered);
                // The single header shows there is no Retry-After: the attempt failed because
                // nothing is bound to the path, which is not treated as busy.
                EXPECT_EQ(answered->get().headers.size(), 1U);
            }
            auto answered = std::make_shared<AwaitedResponder>();
            {
                // Created after the client has started, and kept until the answer is in, so the
                // whole exchange runs without a free descriptor. The end of this scope gives them
                // back before the client stops and the next round begins.
                testkit::NoDescriptorLeft none;
                stateless(batch(), answered);
                const auto answer = answered->get();
                EXPECT_EQ(answer.status, 503);
                EXPECT_EQ(answer.body, R"({"error":"Service unavailable","code":503})");
                EXPECT_EQ(answer.headers.back(), (std::pair<std::string, std::string>("Retry-After", "1")));
            }
        }
        client->stop();
    }
}
