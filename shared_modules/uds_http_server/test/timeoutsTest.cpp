// Tests of the server's deadlines and stop: silent and dripping peers, halted bodies,
// unanswered handlers, stopAccepting and stop.
#include <gtest/gtest.h>

#include <thread>

#include "serverFixture.hpp"

using namespace kelto::uds_http;
using namespace udstest;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

using Timeouts = ServerTest;

// Sets short deadlines, leaves a connection or a handler unfinished on purpose, and checks what
// the peer receives, how long it took and which line was logged. Parked routes keep their
// responders so a test can answer late or not at all. The shutdown tests follow a request through
// stopAccepting() and stop(): before a handler, inside one that has deferred its reply, and inside
// one that does not return. Elapsed time matters in several of them, because the client's own read
// timeout would otherwise look like a close.
TEST_F(Timeouts, SilentOrDrippingPeersAreClosedAtTheHeadDeadline)
{
    route(Method::GET, "/in", answering(200, "{}"));
    config.headerTimeout = 1;
    start();

    const auto begin = steady_clock::now();
    Client silent(config.socketPath);
    Client dripping(config.socketPath);
    std::thread drip(
        [&]
        {
            // The 19 bytes go out 100 ms apart, the last at about 1.8 s, well past the 1 s
            // deadline, and they never complete the head. Sends after the server's close fail
            // quietly, so the thread still runs to its end.
            for (char byte : std::string("GET /in HTTP/1.1\r\nX"))
            {
                dripping.send(std::string(1, byte));
                std::this_thread::sleep_for(milliseconds(100));
            }
        });
    EXPECT_TRUE(silent.readAll().empty());
    EXPECT_TRUE(dripping.readAll().empty());
    // A deadline that each dripped byte pushed back would close at about 2.9 s.
    EXPECT_LT(steady_clock::now() - begin, milliseconds(2500));
    drip.join();

    // Both in one report window: the first line, the second counted for the next. The line may
    // follow the close the client saw.
    EXPECT_TRUE(waitFor([] { return LogCapture::count(WARNING, "timed out") >= 1; }));
    EXPECT_EQ(LogCapture::count(WARNING,
                                "Closed 1 connection(s) so far that timed out before a response was due (last phase: "
                                "reading the request head)."),
              1U)
        << LogCapture::all();
    EXPECT_EQ(LogCapture::count(WARNING, "timed out"), 1U);
}

TEST_F(Timeouts, BodyThatStopsHalfwayIsClosedAtTheBodyDeadline)
{
    route(Method::POST, "/in", answering(200, "{}"));
    config.bodyTimeout = 1;
    start();
    Client halfBody(config.socketPath);
    // The head is complete and promises 10 bytes, but only 5 follow, so the body deadline is the
    // one that applies.
    halfBody.send("POST /in HTTP/1.1\r\nContent-Length: 10\r\n\r\n12345");
    EXPECT_TRUE(halfBody.readAll().empty());
    EXPECT_EQ(LogCapture::count(WARNING, "(last phase: reading the request body)."), 1U) << LogCapture::all();
}

TEST_F(Timeouts, ZeroHeaderTimeoutClosesAtOnce)
{
    route(Method::GET, "/", answering(200, "{}"));
    // Zero means a deadline that has already passed, not the absence of one.
    config.headerTimeout = 0;
    start();
    const auto begin = steady_clock::now();
    Client client(config.socketPath);
    EXPECT_TRUE(client.closedWithoutData());
    // This bound tells a prompt close from one that merely comes some time later.
    EXPECT_LT(steady_clock::now() - begin, milliseconds(500));
}

TEST_F(Timeouts, UnansweredHandlerGets504AndItsLateAnswerIsDropped)
{
    parkingRoute("/own", {RouteClass::Data, 0, 0, 1});
    // Registered without options, so this route depends on config.responseTimeout below.
    parkingRoute("/configured");
    config.responseTimeout = 1;
    start();
    for (const auto* path : {"/own", "/configured"})
    {
        // Emptied each round so that responder(0) is the one for the current request.
        parked.clear();
        Client client(config.socketPath);
        client.send(get(path));
        const auto reply = client.reply();
        EXPECT_EQ(reply.head.substr(0, 28), "HTTP/1.1 504 Gateway Timeout") << path;
        EXPECT_EQ(reply.body, R"({"error":"Handler did not respond in time","code":504})");
        ASSERT_EQ(parked.size(), 1U);
        // The client has already read its 504 by now; this answer has nowhere to go and must be
        // dropped without harm.
        parked.responder(0)->send(HttpResponse::json(200, "{}"));
    }
    // The log names only the first timeout, on /own; the one on /configured falls in the same
    // report window and adds no line.
    EXPECT_EQ(LogCapture::count(WARNING,
                                "1 request(s) so far were not answered within their response backstop and were closed "
                                "with 504 (last: /own, 1 s)."),
              1U)
        << LogCapture::all();
    EXPECT_EQ(server->diagnostics().rejectedNoResponse, 0U);
}

using Shutdown = ServerTest;

TEST_F(Shutdown, StopAcceptingAnswersUndispatchedAndServesDeferred)
{
    parkingRoute("/slow");
    start();
    Client idle(config.socketPath);
    Client halfHead(config.socketPath);
    halfHead.send("GET /slow HTTP/1.1\r\nHost: x");
    Client inHandler(config.socketPath);
    inHandler.send(get("/slow"));
    // All three connections must be known to the server before the stop, otherwise the counts
    // checked below would depend on timing.
    ASSERT_TRUE(waitFor([&] { return parked.size() == 1 && server->diagnostics().liveSessions == 3; }));

    server->stopAccepting();
    EXPECT_EQ(idle.reply().body, R"({"error":"Server is shutting down","code":503})");
    EXPECT_EQ(halfHead.reply().status, 503);
    // The idle peer and the half-sent head make 2; the request already in its handler is not
    // rejected.
    EXPECT_EQ(server->diagnostics().rejectedShutdown, 2U);
    EXPECT_FALSE(std::filesystem::exists(config.socketPath));
    EXPECT_THROW(Client {config.socketPath}, std::runtime_error);

    // Sent after accepting has ended, yet it must still reach its client.
    parked.responder(0)->send(HttpResponse::json(200, "done"));
    EXPECT_EQ(inHandler.reply().body, "done");
    EXPECT_TRUE(waitFor(
        [] { return LogCapture::count(INFO, "UDS HTTP server is no longer accepting on '") == 1; }));
    EXPECT_EQ(LogCapture::count(INFO, "1 deferred reply still outstanding, 2 pre-handler connection(s) answered 503."), 1U)
        << LogCapture::all();
}

TEST_F(Shutdown, StopClosesWhatIsStillUnansweredAfterTheDrainTimeout)
{
    parkingRoute("/never");
    config.drainTimeout = 1;
    start();
    Client client(config.socketPath);
    client.send(get("/never"));
    ASSERT_TRUE(waitFor([&] { return parked.size() == 1; }));
    const auto begin = steady_clock::now();
    server->stop();
    // Only a lower bound, a little under the 1 s drain: stop() has to give the handler its time
    // before it closes the connection.
    EXPECT_GE(steady_clock::now() - begin, milliseconds(900));
    // The client gets a bare close, with no error reply.
    EXPECT_TRUE(client.readAll().empty());
    EXPECT_EQ(LogCapture::count(WARNING,
                                "1 UDS HTTP request(s) had not been answered after 1 s; closing their connections."),
              1U)
        << LogCapture::all();
    EXPECT_EQ(server->diagnostics().liveSessions, 0U);
}

TEST_F(Shutdown, HandlerThatNeverReturnsBoundsEveryWaitButTheJoin)
{
    std::promise<void> release;
    // The handler copies the shared future, so it can wait on the release without touching the
    // promise.
    auto released = release.get_future().share();
    std::atomic<bool> entered {false};
    route(Method::GET,
          "/stuck",
          [&, released](auto, auto responder)
          {
              entered = true;
              released.wait();
              responder->send(HttpResponse::json(200, "{}"));
          });
    // With one I/O thread, the stuck handler holds the only thread that could close the acceptor
    // or drain the connections.
    config.ioThreads = 1;
    config.drainTimeout = 0;
    start();
    Client client(config.socketPath);
    client.send(get("/stuck"));
    ASSERT_TRUE(waitFor([&] { return entered.load(); }));

    std::atomic<bool> stopped {false};
    // stop() blocks in the join until the handler returns, so it runs on a thread of its own while
    // this one watches the log.
    std::thread stopper(
        [&]
        {
            server->stop();
            stopped = true;
        });
    // Expectations that do not return early are used until the join: leaving the test with a
    // joinable thread would end the program.
    EXPECT_TRUE(waitFor([] { return LogCapture::count(ERROR, "I/O threads did not drain within 0 s") == 1; }))
        << LogCapture::all();
    EXPECT_EQ(LogCapture::count(ERROR, "The UDS HTTP server's acceptor did not close within 0 s; a request handler is not returning."),
              1U);
    // Both waits have been given up by now, so what still holds stop() back is the join.
    EXPECT_FALSE(stopped.load());
    release.set_value();
    stopper.join();
    EXPECT_TRUE(stopped.load());
    EXPECT_EQ(LogCapture::count(INFO, "UDS HTTP server fully stopped."), 1U);
    // Nothing runs the connection any more: it is closed, not left hanging.
    const auto begin = steady_clock::now();
    // The content is ignored, as only the time counts: a connection left open would hold the read
    // for its 5 s timeout.
    client.readAll();
    EXPECT_LT(steady_clock::now() - begin, milliseconds(1000));
    EXPECT_EQ(server->diagnostics().liveSessions, 0U);
}

// A handler cannot wait for its own thread nor join it: its stop waits for nothing, and
// the next stop from another thread joins every thread.
TEST_F(Shutdown, StopFromAHandlerLeavesTheJoinToTheNextStop)
{
    // With one thread, the handler that calls stop() occupies the whole pool; with two, another
    // thread is there to be joined.
    for (const uint64_t ioThreads : {1, 2})
    {
        // The counts below are per round, so lines from the previous server must go first.
        LogCapture::clear();
        server = std::make_unique<AsioUdsHttpServer>(waits);
        std::atomic<bool> returned {false};
        route(Method::GET,
              "/stop",
              [&](auto, auto responder)
              {
                  server->stop();
                  responder->send(HttpResponse::json(200, "{}"));
                  returned = true;
              });
        config.ioThreads = ioThreads;
        // Far longer than the 10 s allowed for the handler, so a stop() that waited for the drain
        // inside the handler would fail the test.
        config.drainTimeout = 60;
        start();
        Client client(config.socketPath);
        client.send(get("/stop"));
        ASSERT_TRUE(waitFor([&] { return returned.load(); }, milliseconds(10000))) << ioThreads;
        // The stop inside the handler has returned, but the threads are not joined yet, so the
        // final line must still be absent.
        EXPECT_EQ(LogCapture::count(INFO, "UDS HTTP server fully stopped."), 0U) << ioThreads;
        server->stop();
        EXPECT_EQ(LogCapture::count(INFO, "UDS HTTP server fully stopped."), 1U) << ioThreads;
        EXPECT_EQ(LogCapture::count(ERROR, "did not drain"), 0U) << LogCapture::all();
        // A further stop after the join has nothing left to do and must not log the final line
        // again.
        server->stop();
        EXPECT_EQ(LogCapture::count(INFO, "UDS HTTP server fully stopped."), 1U) << ioThreads;
    }
}
