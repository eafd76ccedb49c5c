// Tests of the running server over TLS: TLS 1.3 and client certificates by mode, peer
// address checks, routing under the prefix, budget admission, handler failures.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "serverFixture.hpp"

using namespace portald::http;
using namespace portald::http::test;

namespace
{
// Keeps the last request a handler saw.
struct Seen
{
    // Guards request, which a server thread writes in the handler and the test thread reads
    // through last().
    std::mutex mutex;
    std::shared_ptr<const HttpRequest> request;

    // The handler captures this, so the Seen must outlive the last request routed to it.
    RouteHandler handler()
    {
        return [this](std::shared_ptr<const HttpRequest> request, std::shared_ptr<IHttpResponder> responder)
        {
            {
                // The request is stored before the answer is sent. A test that has read the
                // response therefore finds that request in last(), without waiting.
                std::lock_guard lock(mutex);
                this->request = request;
            }
            responder->send(HttpResponse {200, "seen", {}});
        };
    }
    std::shared_ptr<const HttpRequest> last()
    {
        std::lock_guard lock(mutex);
        return request;
    }
};
} // namespace

// Runs the same server twice on one port: the route added before the first start also answers
// after stop() and the second start(), which takes up the changed verification mode.
TEST_F(ServerFixture, OnlyTls13AndClientCertificatesByMode)
{
    server.addRoute(Method::GET, "/", answering(200, "root"), false, ResponseMode::Buffered);
    server.start(config);
    {
        // Capped at TLS 1.2, this client cannot offer TLS 1.3, so the handshake has to fail.
        TlsClient old(config.bindAddress, config.port, std::nullopt, TLS1_2_VERSION);
        EXPECT_FALSE(old.handshakeOk());
    }
    {
        auto client = connect();
        ASSERT_TRUE(client->handshakeOk());
        client->write(client->request("GET", "/"));
        EXPECT_EQ(client->readResponse().body, "root");
    }
    server.stop();

    config.verificationMode = VerificationMode::Certificate;
    server.start(config);
    EXPECT_FALSE(connect()->handshakeOk());
    {
        auto client = connect(agentIdentity(), "127.0.0.2");
        ASSERT_TRUE(client->handshakeOk());
        client->write(client->request("GET", "/"));
        EXPECT_EQ(client->readResponse().status, 200);
    }
    server.stop();
}

TEST_F(ServerFixture, FullModeChecksEveryConnectionAgainstItsPeerAddress)
{
    server.addRoute(Method::GET, "/", answering(200, "root"), false, ResponseMode::Buffered);
    config.verificationMode = VerificationMode::Full;
    server.start(config);
    EXPECT_FALSE(connect()->handshakeOk());
    {
        auto stranger = connect(agentIdentity(), "127.0.0.2");
        // The address mismatch does not break the handshake; it shows only in the 403 that answers
        // each request.
        ASSERT_TRUE(stranger->handshakeOk());
        // The second round shows that the connection survives the first 403 and that the refusal
        // holds for later requests too.
        for (int i = 0; i < 2; ++i)
        {
            stranger->write(stranger->request("GET", "/"));
            const auto response = stranger->readResponse();
            EXPECT_EQ(response.status, 403);
            EXPECT_EQ(response.body, R"({"error":"Client certificate does not match the peer address","code":403})");
        }
    }
    auto agent = connect(agentIdentity(), "127.0.0.1");
    ASSERT_TRUE(agent->handshakeOk());
    agent->write(agent->request("GET", "/"));
    EXPECT_EQ(agent->readResponse().status, 200);
    // Both 403 answers went over one connection and count as 1. The client without a certificate
    // failed in its handshake and is not in this count.
    EXPECT_EQ(log.containing("verification_mode=full rejected 1 connection(s) so far").size(), 1U);
}

TEST_F(ServerFixture, FullModeOverDualStackListenerTakesTheMappedIpv4Peer)
{
    server.addRoute(Method::GET, "/", answering(200, "root"), false, ResponseMode::Buffered);
    config.verificationMode = VerificationMode::Full;
    config.bindAddress = "::";
    config.dualStack = 1;
    config.port = freeDualStackPort();
    server.start(config);
    auto agent = connect(agentIdentity(), "127.0.0.1");
    ASSERT_TRUE(agent->handshakeOk());
    agent->write(agent->request("GET", "/"));
    EXPECT_EQ(agent->readResponse().status, 200);
    EXPECT_EQ(log.containing("HTTP server listening on https://[::]:").size(), 1U);
}

TEST_F(ServerFixture, RoutingUnderThePrefix)
{
    Seen seen;
    server.addRoute(Method::POST, "/stateless", seen.handler(), false, ResponseMode::Buffered);
    server.addRoute(Method::GET, "/", answering(200, "root"), false, ResponseMode::Buffered);
    // Given without a leading slash and with a trailing one; the log line checked at the end shows
    // it in the form '/agents'.
    config.globalPrefix = "agents/";
    server.start(config);
    auto client = connect();
    ASSERT_TRUE(client->handshakeOk());
    struct Case
    {
        std::string method;
        std::string target;
        int status;
    };
    // A trailing slash and a query do not affect the match, while letter case does. "%65" is an
    // escaped "e", so the 404 shows that the path is matched without decoding. A known path with
    // the wrong method also gets 404, and the "/" route answers at the bare prefix with or without
    // its slash.
    for (const auto& c : {Case {"POST", "/agents/stateless", 200},
                          Case {"POST", "/agents/stateless/", 200},
                          Case {"POST", "/agents/stateless?x=1", 200},
                          Case {"POST", "/stateless", 404},
                          Case {"POST", "/Agents/stateless", 404},
                          Case {"POST", "/agents/stat%65less", 404},
                          Case {"GET", "/agents/stateless", 404},
                          Case {"GET", "/agents", 200},
                          Case {"GET", "/agents/", 200}})
    {
        // All cases share one connection, so each response must be read in full before the next
        // request goes out.
        client->write(client->request(c.method, c.target, c.method == "POST" ? "{}" : ""));
        const auto response = client->readResponse();
        EXPECT_EQ(response.status, c.status) << c.method << " " << c.target;
        if (c.status == 404)
        {
            EXPECT_EQ(response.body, R"({"error":"not_found"})");
        }
    }
    EXPECT_EQ(log.containing("All HTTP endpoints are served under the global prefix '/agents'").size(), 1U);
}

TEST_F(ServerFixture, AdmissionAgainstTheBudgetAndGroupedHeaders)
{
    Seen seen;
    server.addRoute(Method::POST, "/admitted", seen.handler(), true, ResponseMode::Buffered);
    server.addRoute(Method::POST, "/free", seen.handler(), false, ResponseMode::Buffered);
    config.maxBodySize = 1000;
    // 1000 + 4096 = 5096, just enough for one request with a 1000-byte body: it is shed while 5095
    // bytes are free and admitted when all 5096 are.
    config.maxInflightBytes = 5096;
    server.start(config);
    EXPECT_EQ(server.diagnostics().budgetAvailableBytes, 5096U);
    EXPECT_TRUE(log.containing("raising it").empty());
    // Takes 1 byte out of the budget until held.reset(), leaving 5095.
    auto held = server.tryReserveInFlightBytes(1);
    ASSERT_TRUE(held);

    auto client = connect();
    ASSERT_TRUE(client->handshakeOk());
    const std::string body(1000, 'b');
    client->write(client->request("POST", "/admitted", body));
    auto response = client->readResponse();
    EXPECT_EQ(response.status, 503);
    EXPECT_EQ(response.body, R"({"error":"Service unavailable","code":503})");
    EXPECT_EQ(server.diagnostics().budgetRejectedTotal, 1U);
    EXPECT_EQ(log.containing("In-flight request memory budget exhausted: shed 1 request(s) with 503 so far").size(), 1U);

    // This route was added with false as its third argument, so it is served although the budget
    // is still too small for the same body on "/admitted". It also shows that the connection
    // outlives the 503.
    client->write(client->request("POST", "/free", body));
    EXPECT_EQ(client->readResponse().status, 200);
    held.reset();
    // Authorization and Content-Encoding are each sent twice, in two spellings. Each ends up as
    // one entry with an empty value, so neither copy wins, whereas the repeated X-Twice keeps its
    // first value.
    client->write(client->request("POST",
                                  "/admitted",
                                  body,
                                  "Authorization: Bearer a\r\nauthorization: Bearer b\r\nContent-Encoding: zstd\r\n"
                                  "content-encoding: identity\r\nX-Twice: first\r\nX-Twice: second\r\n"
                                  "Protocol-Version: 2\r\n"));
    EXPECT_EQ(client->readResponse().status, 200);
    auto request = seen.last();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->headers.at("Authorization"), "");
    EXPECT_EQ(request->headers.count("authorization"), 0U);
    EXPECT_EQ(request->headers.at("Content-Encoding"), "");
    EXPECT_EQ(request->headers.count("content-encoding"), 0U);
    EXPECT_EQ(request->headers.at("X-Twice"), "first");
    EXPECT_EQ(request->headers.at("Protocol-Version"), "2");
    EXPECT_EQ(request->remoteAddress, "127.0.0.1");
    EXPECT_EQ(request->body, body);
    EXPECT_GE(server.diagnostics().budgetInflightRequests, 1U);
    // The request counts as in flight while anything still points to it, so both the local pointer
    // and the one in seen have to go before the count can reach 0.
    request.reset();
    seen.request.reset();
    // The worker drops its references just after the answer went out.
    EXPECT_TRUE(eventually([&] { return server.diagnostics().budgetInflightRequests == 0; }));
    EXPECT_EQ(server.diagnostics().budgetAvailableBytes, 5096U);
}

TEST_F(ServerFixture, HandlerFailuresAnswer500)
{
    server.addRoute(Method::GET,
                    "/throws",
                    [](auto, auto) { throw std::runtime_error("boom"); },
                    false,
                    ResponseMode::Buffered);
    // Calling stream() on a route added as Buffered is answered with the same 500 as a handler
    // that throws.
    server.addRoute(Method::GET,
                    "/streams",
                    [](auto, std::shared_ptr<IHttpResponder> responder) { responder->stream(StreamResponse {}); },
                    false,
                    ResponseMode::Buffered);
    server.start(config);
    auto client = connect();
    // Both failures go over one connection, so the second answer also shows that the first failure
    // did not close it.
    for (const std::string target : {"/throws", "/streams"})
    {
        client->write(client->request("GET", target));
        const auto response = client->readResponse();
        EXPECT_EQ(response.status, 500) << target;
        EXPECT_EQ(response.body, R"({"error":"Internal server error","code":500})");
    }
    EXPECT_EQ(log.containing("Route handler threw, answering 500: boom").size(), 1U);
}

TEST_F(ServerFixture, RequestOverAHeaderLimitClosesWithoutAnswer)
{
    server.addRoute(Method::GET, "/", answering(200, "root"), false, ResponseMode::Buffered);
    // The request below carries Host, A, B and C, which makes 4 headers against a limit of 3.
    config.maxHeaderCount = 3;
    server.start(config);
    auto client = connect();
    client->write(client->request("GET", "/", "", "A: 1\r\nB: 2\r\nC: 3\r\n"));
    const auto response = client->readResponse();
    // 0 is the status readResponse() leaves when no complete response head arrives.
    EXPECT_EQ(response.status, 0);
    // The log line comes from a server thread and may follow the close, so the test polls for it.
    EXPECT_TRUE(eventually([&] { return !log.containing("] parser error ").empty(); }));
    EXPECT_EQ(log.containing("(1 occurrence(s) so far)").size(), 1U);
}
