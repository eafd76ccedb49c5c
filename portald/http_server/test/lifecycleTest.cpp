// Tests of the server's start and stop: a restart on another port, named start failures,
// budget and dual-stack warnings, views around a run, owed answers written at the stop.
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "serverFixture.hpp"

using namespace portald::http;
using namespace portald::http::test;

namespace
{
// Returns the text of the exception that start() throws, or an empty string when it succeeds.
// After an empty result the server is running, so the caller has to allow for that.
std::string startFailure(RestinioHttpServer& server, const HttpServerConfig& config)
{
    try
    {
        server.start(config);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return {};
}
} // namespace

TEST_F(ServerFixture, RestartOnAnotherPortKeepsTheRoutes)
{
    // Before the first start there is no budget to draw on, so the reservation is refused. A
    // disabled budget behaves differently: it grants one of 0 bytes.
    EXPECT_FALSE(server.tryReserveInFlightBytes(1));
    server.addRoute(Method::GET, "/one", answering(200, "one"), false, ResponseMode::Buffered);
    server.start(config);
    // Routes are fixed while the server runs. stopAccepting() does not lift this, as the second
    // check below shows; only stop() does.
    EXPECT_THROW(server.addRoute(Method::GET, "/x", answering(200, ""), false, ResponseMode::Buffered), std::logic_error);
    // A second start on a running server logs a line and returns without throwing.
    server.start(config);
    EXPECT_EQ(log.containing("HTTP server is already running.").size(), 1U);
    server.stopAccepting();
    // Both stop calls may be repeated: the log counts below stay at 1 each.
    server.stopAccepting();
    EXPECT_THROW(server.addRoute(Method::GET, "/x", answering(200, ""), false, ResponseMode::Buffered), std::logic_error);
    server.stop();
    server.stop();
    EXPECT_EQ(log.containing("HTTP server no longer accepting on 127.0.0.1:").size(), 1U);
    EXPECT_EQ(log.containing("HTTP server fully stopped.").size(), 1U);
    EXPECT_EQ(server.diagnostics().connectionsMax, 256U);

    server.addRoute(Method::GET, "/two", answering(200, "two"), false, ResponseMode::Buffered);
    config.port = freePort();
    server.start(config);
    auto client = connect();
    // "/one" was added before the first run and "/two" between the runs; both must answer on the
    // new port.
    for (const std::string route : {"one", "two"})
    {
        client->write(client->request("GET", "/" + route));
        EXPECT_EQ(client->readResponse().body, route);
    }
}

TEST_F(ServerFixture, StartFailuresNameTheirCause)
{
    // Each group of cases starts from a fresh copy of the working config, so a single setting is
    // to blame for the failure.
    auto bad = config;
    bad.concurrentAccepts = 0;
    // The message is compared as a whole, spelling included. 0 and 1025 lie just outside the
    // accepted range at either end.
    EXPECT_EQ(startFailure(server, bad), "invalid value for number of cuncurrent connects: 0");
    bad.concurrentAccepts = 1025;
    EXPECT_EQ(startFailure(server, bad), "invalid value for number of cuncurrent connects: 1025");
    bad = config;
    bad.ioThreads = 0;
    EXPECT_EQ(startFailure(server, bad), "pool_size can't be 0");
    bad = config;
    bad.globalPrefix = "/a//b";
    EXPECT_NE(startFailure(server, bad).find("empty path segment"), std::string::npos);

    // A second server takes the port first, so the start of the tested one fails when it binds.
    RestinioHttpServer holder;
    holder.start(config);
    const auto message = startFailure(server, config);
    EXPECT_NE(message.find("bind"), std::string::npos) << message;
    holder.stop();
    // With the port free again the same object starts, so the failed attempts before it left
    // nothing behind that blocks a later start.
    EXPECT_EQ(startFailure(server, config), "");
}

TEST_F(ServerFixture, BudgetFloorDisabledBudgetAndDualStackWarning)
{
    // The floor is the largest body plus 4096 bytes per request: 1000 + 4096 = 5096. The
    // configured 5095 is one byte short and gets raised.
    config.maxBodySize = 1000;
    config.maxInflightBytes = 5095;
    config.bindAddress = "localhost";
    config.dualStack = 1;
    server.start(config);
    EXPECT_EQ(log.containing("Configured in-flight budget (5095 bytes) is below one max-size request; raising it to 5096.")
                  .size(),
              1U);
    EXPECT_EQ(log.containing("dual_stack is only meaningful for an IPv6 bind address; ignoring it for 'localhost'.")
                  .size(),
              1U);
    EXPECT_EQ(server.diagnostics().budgetAvailableBytes, 5096U);
    server.stop();

    // 0 switches the budget off and is not raised to the floor.
    config.maxInflightBytes = 0;
    config.bindAddress = "127.0.0.1";
    config.dualStack = 0;
    server.start(config);
    EXPECT_EQ(log.containing("in-flight budget 0 bytes (disabled)").size(), 1U);
    auto reservation = server.tryReserveInFlightBytes(1 << 20);
    ASSERT_TRUE(reservation);
    // A granted reservation can hold 0 bytes, so callers must test the reservation itself and not
    // its size.
    EXPECT_EQ(reservation->bytes(), 0U);
}

TEST_F(ServerFixture, ViewsBeforeStartAndAfterStop)
{
    // Before the first start the views return empty results instead of failing.
    EXPECT_EQ(server.caCertificateSnapshot().verdict, ca_bundle::VouchVerdict::NoCertificates);
    EXPECT_FALSE(server.certificateStatus().caMatchesLeaf);
    EXPECT_FALSE(server.caDescriptor());
    char buffer[8192];
    EXPECT_EQ(server.caLeafSignerPem(buffer, sizeof(buffer)), 0);
    EXPECT_FALSE(server.tlsInventory().listener);

    server.start(config);
    EXPECT_EQ(server.certificateStatus().caMatchesLeaf, true);
    const auto pem = root.pem();
    // The return value is the PEM length when it fits, 0 when there is no certificate to give, and
    // -1 when the buffer is too small.
    EXPECT_EQ(server.caLeafSignerPem(buffer, sizeof(buffer)), static_cast<int32_t>(pem.size()));
    EXPECT_EQ(server.caLeafSignerPem(buffer, pem.size() - 1), -1);
    const auto inventory = server.tlsInventory();
    ASSERT_TRUE(inventory.listener);
    EXPECT_EQ(inventory.listener->certificatePath, config.certificatePath);
    EXPECT_EQ(inventory.caCertificatePath, config.caCertificatePath);
    EXPECT_EQ(inventory.certificatesCount, 1U);
    EXPECT_EQ(inventory.matchesActiveLeaf, true);

    server.stop();
    // What describes the live listener is gone after a stop, the signer PEM included, while the
    // certificate status and the CA snapshot still show the last run.
    EXPECT_FALSE(server.tlsInventory().listener);
    EXPECT_EQ(server.caLeafSignerPem(buffer, sizeof(buffer)), 0);
    EXPECT_EQ(server.certificateStatus().caMatchesLeaf, true);
    EXPECT_EQ(server.caCertificateSnapshot().certificatesCount, 1U);
}

// A stop takes no new connection and no new request, and goes on with the I/O until
// the answers handlers owe are written (a batch the engine took reaches its agent),
// or its drain time is over.
TEST_F(ServerFixture, StopAcceptingWritesTheAnswersOwedAndTakesNothingNew)
{
    // Handlers run on the server's threads while the test reads the list, so every access takes
    // this lock. Keeping a responder without sending is what makes an answer owed.
    std::mutex parkedMutex;
    std::vector<std::shared_ptr<IHttpResponder>> parked;
    server.addRoute(
        Method::POST, "/deferred",
        [&](std::shared_ptr<const HttpRequest>, std::shared_ptr<IHttpResponder> responder)
        {
            std::lock_guard lock(parkedMutex);
            parked.push_back(std::move(responder));
        },
        false, ResponseMode::Buffered);
    server.addRoute(Method::GET, "/now", answering(200, "now"), false, ResponseMode::Buffered);
    // Long enough that the first stop ends because the answer is written and not because the time
    // runs out.
    config.drainTimeout = 20;
    server.start(config);
    const auto parkedCount = [&]
    {
        std::lock_guard lock(parkedMutex);
        return parked.size();
    };

    auto owedClient = connect();
    owedClient->write(owedClient->request("POST", "/deferred", "batch"));
    // The stop must not begin before the handler holds the responder, or there might be no owed
    // answer to wait for.
    ASSERT_TRUE(eventually([&] { return parkedCount() == 1; }));
    auto idleClient = connect();
    // The handshake has to be complete before the stop, since no new connection is taken
    // afterwards.
    ASSERT_TRUE(idleClient->handshakeOk());

    std::atomic<bool> stopped {false};
    // stopAccepting() blocks until the owed answer is written, so it needs its own thread while
    // the test checks the server and sends that answer.
    std::thread stopper(
        [&]
        {
            server.stopAccepting();
            stopped = true;
        });
    // This log line shows that the drain has begun; without waiting for it the checks below would
    // race with the stop.
    ASSERT_TRUE(eventually([&] { return !log.containing("answer(s) owed").empty(); }));
    EXPECT_FALSE(TcpConnection("127.0.0.1", config.port).connected()) << "no new connection";
    idleClient->write(idleClient->request("GET", "/now"));
    const auto refused = idleClient->readResponse();
    EXPECT_EQ(refused.status, 503) << "no new request reaches a handler";
    EXPECT_NE(refused.head.find("Connection: close"), std::string::npos) << refused.head;
    EXPECT_FALSE(stopped.load()) << "the owed answer is waited for";

    {
        std::lock_guard lock(parkedMutex);
        parked.front()->send(HttpResponse {202, "", {}});
        parked.clear();
    }
    EXPECT_EQ(owedClient->readResponse().status, 202);
    stopper.join();
    EXPECT_EQ(log.containing("still owed").size(), 0U);

    // An answer that never comes holds the stop for the drain time only.
    config.port = freePort();
    config.drainTimeout = 1;
    // Ends the first run completely, so that the next start takes up the new port and the drain
    // time of 1 second.
    server.stop();
    server.start(config);
    auto neverAnswered = connect();
    neverAnswered->write(neverAnswered->request("POST", "/deferred", "batch"));
    ASSERT_TRUE(eventually([&] { return parkedCount() == 1; }));
    // Called directly this time: nobody answers, so it returns by itself once the second is over.
    server.stopAccepting();
    EXPECT_EQ(log.containing("1 answer(s) still owed after 1 s are not sent").size(), 1U);
    {
        std::lock_guard lock(parkedMutex);
        parked.clear();
    }
    // The route handler refers to the mutex and list of this test, so the server is stopped before
    // they go out of scope.
    server.stop();
}
