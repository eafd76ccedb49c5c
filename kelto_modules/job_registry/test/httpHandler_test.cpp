// Tests of HttpHandler against a consumer on a real Unix socket: outcomes, long bodies,
// a missing socket, stops and pooled clients.
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <job_registry/httpHandler.hpp>
#include <tempDir.hpp>
#include <uds_http_server/iUdsHttpServer.hpp>

namespace job_registry::handlers
{
namespace
{
using kelto::uds_http::HttpResponse;
using kelto::uds_http::Method;

// A consumer on a real Unix socket whose answer the test chooses per request.
class HttpHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_server = kelto::uds_http::makeUdsHttpServer();
        m_server->addRoute(
            Method::POST,
            "/_internal/work",
            [this](auto request, auto responder)
            {
                {
                    std::lock_guard lock(m_mutex);
                    m_lastBody = request->body;
                    m_lastHeaders = request->headers;
                    ++m_requests;
                }
                if (m_hold)
                {
                    m_arrived.fetch_add(1);
                    m_release.wait();
                }
                responder->send(m_answer);
            },
            {});
        kelto::uds_http::UdsHttpServerConfig config;
        config.socketPath = socketPath();
        config.ioThreads = 4;
        m_server->start(config);
    }

    void TearDown() override { m_server->stop(); }

    std::string socketPath() const { return (m_dir.path() / "consumer.sock").string(); }

    HttpHandler handler(bool clientErrorsTerminal = true, std::string socket = {})
    {
        return HttpHandler({socket.empty() ? socketPath() : socket, "/_internal/work", 2000, 5000, clientErrorsTerminal});
    }

    static ClaimedTask task(std::string payload)
    {
        ClaimedTask claimed;
        claimed.taskId = "t1";
        claimed.taskType = "agent_delete_indexer";
        claimed.payload = std::move(payload);
        return claimed;
    }

    TempDir m_dir;
    std::unique_ptr<kelto::uds_http::IUdsHttpServer> m_server;
    HttpResponse m_answer {204, {}, {}};
    std::mutex m_mutex;
    std::string m_lastBody;
    std::unordered_map<std::string, std::string> m_lastHeaders;
    int m_requests {0};
    std::atomic<bool> m_hold {false};
    std::atomic<int> m_arrived {0};
    std::promise<void> m_releasePromise;
    std::shared_future<void> m_release {m_releasePromise.get_future().share()};
};

TEST_F(HttpHandlerTest, AnswersBecomeOutcomes)
{
    struct Case
    {
        int status;
        std::string body;
        bool clientErrorsTerminal;
        Outcome outcome;
        std::string detail;
    };
    const Case cases[] {
        {204, "", true, Outcome::Ok, ""},
        {200, R"({"accepted":true})", true, Outcome::Ok, ""},
        {404, R"({"error":"no such route"})", true, Outcome::Terminal, "HTTP 404: no such route"},
        {404, R"({"error":"no such route"})", false, Outcome::Retryable, "HTTP 404: no such route"},
        {409, R"({"error":"scan in flight","retryable":true})", true, Outcome::Busy, "consumer busy: scan in flight"},
        {503, R"({"error":"queue full"})", true, Outcome::Retryable, "HTTP 503: queue full"},
    };
    auto http = handler();
    auto lenient = handler(false);
    for (const auto& c : cases)
    {
        m_answer = HttpResponse::json(c.status, c.body);
        const StopToken stop;
        const auto result = (c.clientErrorsTerminal ? http : lenient).run(task(R"({"agent_id":"007"})"), stop);
        EXPECT_EQ(result.outcome, c.outcome) << c.status;
        EXPECT_EQ(result.detail, c.detail) << c.status;
    }
    std::lock_guard lock(m_mutex);
    EXPECT_EQ(m_lastBody, R"({"agent_id":"007"})");
    EXPECT_EQ(m_lastHeaders["content-type"], "application/json");
    EXPECT_EQ(m_lastHeaders["accept"], "application/json");
    EXPECT_EQ(m_lastHeaders.count("expect"), 0U);
}

TEST_F(HttpHandlerTest, LongBodyIsKeptToItsLimitAndTheTransferCompletes)
{
    m_answer = HttpResponse {500, std::string(10000, 'x'), {}};
    UdsHttpClient client({socketPath(), 2000, 5000, 4096});
    const auto result = client.post("/_internal/work", "");
    EXPECT_EQ(result.transportCode, 0);
    EXPECT_EQ(result.status, 500);
    EXPECT_EQ(result.httpStatus, 500);
    EXPECT_EQ(result.body, std::string(4096, 'x'));
    std::lock_guard lock(m_mutex);
    EXPECT_EQ(m_lastBody, "");
    EXPECT_EQ(m_lastHeaders["content-length"], "0");
}

TEST_F(HttpHandlerTest, MissingSocketIsConsumerNotListening)
{
    UdsHttpClient client({(m_dir.path() / "absent.sock").string(), 2000, 5000, 4096});
    const auto result = client.post("/_internal/work", "{}");
    EXPECT_LT(result.status, 0);
    EXPECT_EQ(result.httpStatus, 0);
    EXPECT_TRUE(result.body.empty());

    auto http = handler(true, (m_dir.path() / "absent.sock").string());
    const StopToken stop;
    const auto outcome = http.run(task("{}"), stop);
    EXPECT_EQ(outcome.outcome, Outcome::NotReady);
    EXPECT_EQ(outcome.detail, "consumer not listening");
}

TEST_F(HttpHandlerTest, StopBeforeTheRequestSendsNothing)
{
    auto http = handler();
    StopToken stop;
    stop.requestStop();
    const auto result = http.run(task("{}"), stop);
    EXPECT_EQ(result.outcome, Outcome::NotReady);
    EXPECT_EQ(result.detail, "shutting down before the request was sent");
    EXPECT_EQ(http.TEST_pooledClients(), 0U);
    std::lock_guard lock(m_mutex);
    EXPECT_EQ(m_requests, 0);
}

TEST_F(HttpHandlerTest, ConcurrentRunsLeaveOnePooledClientEach)
{
    auto http = handler();
    m_hold = true;
    const StopToken stop;
    auto first = std::async(std::launch::async, [&] { return http.run(task("{}"), stop); });
    auto second = std::async(std::launch::async, [&] { return http.run(task("{}"), stop); });
    for (int i = 0; i < 400 && m_arrived.load() < 2; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(m_arrived.load(), 2);
    EXPECT_EQ(http.TEST_pooledClients(), 0U);
    m_releasePromise.set_value();
    EXPECT_EQ(first.get().outcome, Outcome::Ok);
    EXPECT_EQ(second.get().outcome, Outcome::Ok);
    EXPECT_EQ(http.TEST_pooledClients(), 2U);
    // The next run reuses a pooled client rather than making a third.
    EXPECT_EQ(http.run(task("{}"), stop).outcome, Outcome::Ok);
    EXPECT_EQ(http.TEST_pooledClients(), 2U);
}

TEST(UdsHttpClient, MovedFromClientHoldsNothing)
{
    UdsHttpClient first({"/nonexistent.sock", 100, 100, 16});
    UdsHttpClient second(std::move(first));
    const auto result = first.post("/", "");
    EXPECT_EQ(result.status, -1);
    EXPECT_EQ(result.transportCode, 0);
    EXPECT_LT(second.post("/", "").status, -1);
}

} // namespace
} // namespace job_registry::handlers
