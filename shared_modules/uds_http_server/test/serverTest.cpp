// Tests of a running server: routing, unknown paths and malformed requests, what the
// handler sees, requests split across writes, throwing, dropped and repeated answers.
#include <gtest/gtest.h>

#include <thread>

#include "serverFixture.hpp"

using namespace kelto::uds_http;
using namespace udstest;

using Routing = ServerTest;

TEST_F(Routing, AnswerIsOneWellFormedResponseThenClose)
{
    route(Method::GET, "/v1/x", answering(200, "{}"));
    start();
    const auto reply = ask(get("/v1/x"));
    EXPECT_EQ(reply.head.substr(0, reply.head.find("\r\n")), "HTTP/1.1 200 OK");
    EXPECT_EQ(reply.header("Server"), "kelto-manager-stationd");
    EXPECT_EQ(reply.header("Date").size(), 29U);
    // Searching for the three headers as one string also fixes their order and rules out anything
    // between them.
    EXPECT_NE(reply.head.find("\r\nContent-Length: 2\r\nContent-Type: application/json\r\nConnection: close\r\n"),
              std::string::npos)
        << reply.head;
    EXPECT_EQ(reply.body, "{}");
    // The two threads come from the fixture's configuration.
    EXPECT_EQ(LogCapture::count(INFO, "UDS HTTP server bound to '" + config.socketPath + "' (mode 0660, 2 I/O thread(s)"),
              1U)
        << LogCapture::all();
}

TEST_F(Routing, UnknownPathsMethodsAndMalformedRequests)
{
    route(Method::GET, "/v1/tasks", answering(200, "get"));
    route(Method::POST, "/v1/tasks", answering(201, "post"));
    start();
    struct Case
    {
        std::string request;
        int status;
        std::string body;
        // Expected Allow header; the cases other than 405 leave it empty.
        std::string allow;
    };
    // The cases also pin down which check comes first. The path is looked up before the method, so
    // HEAD gives 405 on a known path and 404 on an unknown one. The parser's limits come before
    // routing, so a chunked request to an unknown path gives 411 and not 404. The long target has
    // 2049 characters, counting its slash.
    const Case cases[] = {
        {get("/v1/tasks?limit=5"), 200, "get", ""},
        {post("/v1/tasks", "x"), 201, "post", ""},
        {get("/v1/tasks/"), 404, R"({"error":"Unknown endpoint","code":404})", ""},
        {"HEAD /v1/tasks HTTP/1.1\r\n\r\n", 405, R"({"error":"Method not allowed for this endpoint","code":405})", "GET, POST"},
        {"DELETE /v1/tasks HTTP/1.1\r\n\r\n", 405, R"({"error":"Method not allowed for this endpoint","code":405})", "GET, POST"},
        {"HEAD /nowhere HTTP/1.1\r\n\r\n", 404, R"({"error":"Unknown endpoint","code":404})", ""},
        {"GARBAGE\r\n\r\n", 400, R"({"error":"Malformed HTTP request","code":400})", ""},
        {get("/" + std::string(2048, 'a')), 414, R"({"error":"Request target is too long","code":414})", ""},
        {"POST /nowhere HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
         411,
         R"({"error":"Content-Length is required; chunked transfer encoding is not supported","code":411})",
         ""},
    };
    for (const auto& c : cases)
    {
        const auto reply = ask(c.request);
        EXPECT_EQ(reply.status, c.status) << c.request.substr(0, 40);
        EXPECT_EQ(reply.body, c.body) << c.request.substr(0, 40);
        EXPECT_EQ(reply.header("Allow"), c.allow) << c.request.substr(0, 40);
    }
    // Two requests above end in 404, but the second falls within the report window of the first,
    // so one line is logged, with a count of 1.
    EXPECT_EQ(LogCapture::count(WARNING, "Answered 1 request(s) so far with 404: no route for GET '/v1/tasks/'."), 1U)
        << LogCapture::all();
    EXPECT_EQ(LogCapture::count(DEBUG, "Rejected 1 malformed HTTP request(s) so far with 400."), 1U);
    // Malformed input is reported at DEBUG and must not reach the WARNING level.
    EXPECT_EQ(LogCapture::count(WARNING, "malformed"), 0U);
}

TEST_F(Routing, HandlerSeesFullTargetFoldedHeadersAndBody)
{
    HttpRequest seen;
    route(Method::PUT,
          "/v1/put",
          [&](auto request, auto responder)
          {
              // Written on an I/O thread and read by the test. Copying before `send` matters: once
              // the reply has arrived, the copy is known to be complete.
              seen = *request;
              responder->send(HttpResponse::json(200, "{}"));
          });
    start();
    const auto reply =
        ask("PUT /v1/put?a=1&b=2 HTTP/1.1\r\nX-Twice: one\r\nx-twice: two\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(seen.method, Method::PUT);
    // The query plays no part in choosing the route but is still passed to the handler.
    EXPECT_EQ(seen.target, "/v1/put?a=1&b=2");
    EXPECT_EQ(seen.body, "hello");
    EXPECT_EQ(seen.headers.at("x-twice"), "two");
    // Handlers must look headers up in lower case; the spelling sent by the client is not kept.
    EXPECT_EQ(seen.headers.count("X-Twice"), 0U);
}

TEST_F(Routing, RequestArrivingInPiecesAndTrailingBytesIgnored)
{
    // Atomic because handlers run on the server's I/O threads while the test reads the count.
    std::atomic<int> calls {0};
    route(Method::POST,
          "/in",
          [&](auto request, auto responder)
          {
              ++calls;
              responder->send(HttpResponse {200, request->body, {}});
          });
    start();
    Client client(config.socketPath);
    const std::string request = post("/in", "0123456789");
    // One write per byte, so the server has to assemble head and body from whatever pieces it
    // reads.
    for (char byte : request)
    {
        client.send(std::string(1, byte));
    }
    EXPECT_EQ(client.reply().body, "0123456789");

    // Both requests go out on one connection, but just the first is answered. The count of 2 below
    // is one call from each connection, which shows that `cd` never reached the handler.
    EXPECT_EQ(ask(post("/in", "ab") + post("/in", "cd")).body, "ab");
    EXPECT_EQ(calls.load(), 2);
}

using HandlerAnswers = ServerTest;

TEST_F(HandlerAnswers, ThrowingDroppingAndRepeatedAnswers)
{
    // The exception's text goes to the log alone; the client sees a generic 500 body.
    route(Method::GET, "/throws", [](auto, auto) { throw std::runtime_error("boom"); });
    route(Method::GET,
          "/answers-then-throws",
          [](auto, auto responder)
          {
              // The answer is sent before the exception, which is not derived from
              // `std::exception`. The 201 must stand and the throw must not replace it with a 500.
              responder->send(HttpResponse {201, "kept", {}});
              throw 7;
          });
    // Returning without keeping the responder destroys it unanswered, and the server then answers
    // 503 itself, so the client is not left waiting.
    route(Method::GET, "/drops", [](auto, auto) {});
    route(Method::GET,
          "/twice",
          [](auto, auto responder)
          {
              // The first answer wins; a later one is ignored without an error.
              responder->send(HttpResponse {409, "first", {}});
              responder->send(HttpResponse {200, "second", {}});
          });
    start();

    const auto thrown = ask(get("/throws"));
    EXPECT_EQ(thrown.status, 500);
    EXPECT_EQ(thrown.head.substr(0, 34), "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(thrown.body, R"({"error":"Internal error","code":500})");
    EXPECT_EQ(LogCapture::count(ERROR, "1 request(s) failed while being dispatched so far and were answered 500 (last: boom)."),
              1U)
        << LogCapture::all();

    const auto kept = ask(get("/answers-then-throws"));
    EXPECT_EQ(kept.head.substr(0, 15), "HTTP/1.1 201 OK");
    EXPECT_EQ(kept.body, "kept");

    const auto dropped = ask(get("/drops"));
    EXPECT_EQ(dropped.status, 503);
    EXPECT_EQ(dropped.body, R"({"error":"Handler produced no response","code":503})");
    EXPECT_EQ(server->diagnostics().rejectedNoResponse, 1U);
    EXPECT_EQ(LogCapture::count(WARNING, "1 request(s) so far were dropped by their handler without a response"), 1U);

    const auto twice = ask(get("/twice"));
    EXPECT_EQ(twice.head.substr(0, 21), "HTTP/1.1 409 Conflict");
    EXPECT_EQ(twice.body, "first");
}

TEST_F(HandlerAnswers, DeferredAnswerFromAnotherThreadAndAfterStop)
{
    parkingRoute("/later");
    // With no drain time, `stop` does not hold out for the response that is still parked below.
    config.drainTimeout = 0;
    start();
    Client client(config.socketPath);
    client.send(get("/later"));
    ASSERT_TRUE(waitFor([&] { return parked.size() == 1; }));
    // Answers from a thread that is neither the test's nor one of the server's. The join makes
    // sure `send` has returned before the reply is read.
    std::thread([&] { parked.responder(0)->send(HttpResponse::json(202, "{\"later\":true}")); }).join();
    const auto reply = client.reply();
    EXPECT_EQ(reply.head.substr(0, 21), "HTTP/1.1 202 Accepted");
    EXPECT_EQ(reply.body, "{\"later\":true}");

    Client held(config.socketPath);
    held.send(get("/later"));
    ASSERT_TRUE(waitFor([&] { return parked.size() == 2; }));
    server->stop();
    // A responder may outlive the running server. Sending through it after `stop` has to return
    // normally and deliver nothing, so the client reads an end of stream without data.
    parked.responder(1)->send(HttpResponse::json(200, "{}"));
    EXPECT_TRUE(held.readAll().empty());
}

// A connection carries one request, so a byte sent while the handler is still working ends the
// session, just as if the peer had gone away.
TEST_F(HandlerAnswers, PeerSendingWhileHandlerWorksLosesTheConnection)
{
    parkingRoute("/slow");
    start();
    Client client(config.socketPath);
    client.send(get("/slow"));
    ASSERT_TRUE(waitFor([&] { return parked.size() == 1; }));
    client.send("x");
    // The session must be gone before the answer is sent, or the answer might still reach the
    // client and the empty read below would fail.
    ASSERT_TRUE(waitFor([&] { return server->diagnostics().liveSessions == 0; }));
    parked.responder(0)->send(HttpResponse::json(200, "{}"));
    EXPECT_TRUE(client.readAll().empty());
    EXPECT_EQ(LogCapture::count(DEBUG, "whose peer went away while the response was still pending"), 1U);
}

using Lifecycle = ServerTest;

TEST_F(Lifecycle, StartStopAndRouteRegistrationOrder)
{
    route(Method::GET, "/a", answering(200, "{}"));
    // A failed start must leave the server unstarted: after this error another route can be added
    // and a second `start` succeeds.
    config.socketPath = "";
    EXPECT_THROW(
        {
            try
            {
                start();
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_STREQ(e.what(), "no socket path configured: the server needs a path to bind to");
                // The inner handler checks the text and the rethrow lets EXPECT_THROW check the
                // type.
                throw;
            }
        },
        std::runtime_error);
    route(Method::GET, "/b", answering(200, "{}"));
    config.socketPath = dir.file("api.sock");
    start();
    EXPECT_EQ(ask(get("/b")).status, 200);
    try
    {
        start();
        // Reached when nothing was thrown, which would otherwise pass unnoticed.
        FAIL();
    }
    catch (const std::logic_error& e)
    {
        EXPECT_STREQ(e.what(), "the server is already started");
    }
    try
    {
        route(Method::GET, "/c", answering(200, "{}"));
        FAIL();
    }
    catch (const std::logic_error& e)
    {
        EXPECT_STREQ(e.what(), "routes must be registered before the server is started");
    }
    // Both calls may be repeated and may come in either order, even after the server has stopped.
    // The final log line must still appear once.
    server->stopAccepting();
    server->stopAccepting();
    server->stop();
    server->stop();
    server->stopAccepting();
    EXPECT_EQ(LogCapture::count(INFO, "UDS HTTP server fully stopped."), 1U);
    EXPECT_FALSE(std::filesystem::exists(config.socketPath));
}

TEST_F(Lifecycle, StoppedWithoutStartingStaysStopped)
{
    // Stopping is final even if the server never ran: afterwards both `start` and `addRoute`
    // throw.
    server->stop();
    EXPECT_THROW(start(), std::logic_error);
    EXPECT_THROW(route(Method::GET, "/a", answering(200, "{}")), std::logic_error);
    // Diagnostics can be read on a server that was never started.
    EXPECT_EQ(server->diagnostics().budgetAvailableBytes, 0U);
}

// Uses no fixture, because the fixture's destructor calls `stop` itself and would hide whether
// destruction alone is enough.
TEST(UdsHttpServerFactory, DestroyingARunningServerStopsIt)
{
    LogCapture::install();
    TempDir dir;
    UdsHttpServerConfig config;
    config.socketPath = dir.file("f.sock");
    config.ioThreads = 1;
    auto server = makeUdsHttpServer();
    server->addRoute(Method::GET, "/", answering(200, "{}"), {});
    server->start(config);
    EXPECT_EQ(roundTrip(config.socketPath, get("/")).status, 200);
    // No `stop` comes before this, so the socket file can be gone afterwards just because the
    // destructor shut the server down.
    server.reset();
    EXPECT_FALSE(std::filesystem::exists(config.socketPath));
}

TEST_F(Routing, HeadsWithinTheConfiguredCapsPassTheParsersOwnBound)
{
    config.maxHeaderValueSize = 400000;
    config.maxHeaderCount = 4;
    route(Method::GET, "/v1/x", answering(200, "{}"));
    start();
    // Beyond http-parser's built-in 80 KiB and beyond what the default caps admit.
    const std::string value(300000, 'v');
    EXPECT_EQ(ask("GET /v1/x HTTP/1.1\r\nX-Big: " + value + "\r\nX-Other: " + value + "\r\n\r\n").status, 200);
    // The single value has 300000 + 1 + 300000 = 600001 characters, over the cap of 400000. The
    // request above carries as much in total, but in two values that each stay below it.
    EXPECT_EQ(ask("GET /v1/x HTTP/1.1\r\nX-Big: " + value + "v" + value + "\r\n\r\n").status, 431);
}
