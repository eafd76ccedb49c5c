// Tests of the server's admission: the connection cap, body and session caps per class
// and route, the budget held until the last reference goes.
#include <gtest/gtest.h>

#include "serverFixture.hpp"

using namespace kelto::uds_http;
using namespace udstest;

using Admission = ServerTest;

// The connection cap is tested with idle sockets. Two connected clients fill a cap of 2 without
// sending a byte, so a third is refused as a connection, before any request could be judged.
TEST_F(Admission, ConnectionsOverTheCapGetA503AndTheOthersStayUsable)
{
    parkingRoute("/hold");
    config.maxConnections = 2;
    config.connectionsOptionName = "portald.admin_connections";
    start();
    Client first(config.socketPath);
    Client second(config.socketPath);
    // Connecting returns before the server has necessarily counted the session. Without this wait
    // the third client could arrive while fewer than two sessions are live and be admitted.
    ASSERT_TRUE(waitFor([&] { return server->diagnostics().liveSessions == 2; }));

    // The third client sends nothing and still reads a complete 503.
    const auto refused = Client(config.socketPath).reply();
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, R"({"error":"Too many concurrent connections","code":503})");
    EXPECT_EQ(LogCapture::count(WARNING,
                                "Refused 1 connection(s) with 503 so far: the 2-connection limit is reached. Each deferred "
                                "response holds one connection; consider raising 'portald.admin_connections'."),
              1U)
        << LogCapture::all();

    // Waiting for the first request to be parked before sending the second fixes the order in
    // `parked`: index 0 belongs to `first` and index 1 to `second`. Sent together, they could be
    // parked by two I/O threads in either order and the bodies below would be swapped.
    first.send(get("/hold"));
    ASSERT_TRUE(waitFor([&] { return parked.size() == 1; }));
    second.send(get("/hold"));
    ASSERT_TRUE(waitFor([&] { return parked.size() == 2; }));
    parked.responder(0)->send(HttpResponse::json(200, "1"));
    parked.responder(1)->send(HttpResponse::json(200, "2"));
    EXPECT_EQ(first.reply().body, "1");
    EXPECT_EQ(second.reply().body, "2");
}

TEST_F(Admission, DeclaredBodyAgainstTheClassAndRouteCaps)
{
    // The value after the class is the route's own body cap. Here it is 0, so the class cap of 16
    // set below applies: 16 bytes pass and 17 get a 413.
    route(Method::POST, "/control", answering(200, "{}"), {RouteClass::Control, 0, 0, 0});
    // This route brings its own cap of 10, which decides the 10 and 11 byte requests below.
    route(Method::POST, "/own", answering(200, "{}"), {RouteClass::Liveness, 10, 0, 0});
    config.controlClass.maxBodyBytes = 16;
    start();
    EXPECT_EQ(ask(post("/control", std::string(16, 'x'))).status, 200);
    const auto over = ask(post("/control", std::string(17, 'x')));
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.body, R"({"error":"Request body exceeds the control-class limit","code":413})");
    EXPECT_EQ(LogCapture::count(WARNING,
                                "Rejected 1 request(s) with 413 so far: the declared body exceeds the control-class cap "
                                "(last: 17 > 16 byte(s) on '/control')."),
              1U)
        << LogCapture::all();
    EXPECT_EQ(ask(post("/own", std::string(10, 'x'))).status, 200);
    // The message names the route's class even though the route's own cap of 10 was the one
    // exceeded.
    EXPECT_EQ(ask(post("/own", std::string(11, 'x'))).body,
              R"({"error":"Request body exceeds the liveness-class limit","code":413})");
    // The answered control session is uncounted when it closes, just after its reply.
    EXPECT_TRUE(waitFor([&] { return server->diagnostics().controlSessions == 0; }))
        << server->diagnostics().controlSessions;
}

// Both session caps are driven through the same cycle: one holder fills the cap, a second request
// is refused, the holder disconnects, and a third request must get in.
TEST_F(Admission, ClassAndRouteSessionCaps)
{
    parkingRoute("/control", {RouteClass::Control, 0, 0, 0});
    // The third option value is the route's session cap. It is 1 here, while `/control` leaves it
    // 0 and is bounded by the class limit of 1 set below.
    parkingRoute("/capped", {RouteClass::Data, 0, 1, 0});
    config.controlClass.maxSessions = 1;
    start();

    struct Case
    {
        const char* path;
        const char* message;
    };
    const Case cases[] = {{"/control", R"({"error":"Control session limit reached","code":503})"},
                          {"/capped", R"({"error":"Data session limit reached","code":503})"}};
    // The server's counter runs on across both cases, so the expected value is 1 after `/control`
    // and 2 after `/capped`.
    uint64_t rejected = 0;
    for (const auto& c : cases)
    {
        // Empties what the previous case left behind, so that the waits for sizes 1 and 2 count
        // this case's requests alone.
        parked.clear();
        auto holder = std::make_unique<Client>(config.socketPath);
        holder->send(get(c.path));
        ASSERT_TRUE(waitFor([&] { return parked.size() == 1; }));
        const auto refused = ask(get(c.path));
        EXPECT_EQ(refused.status, 503) << c.path;
        EXPECT_EQ(refused.body, c.message);
        EXPECT_EQ(server->diagnostics().rejectedSessionCap, ++rejected);

        // Closing the client is enough to give the slot back. The holder's request and responder
        // are still in `parked`, so the cap follows the session and not the references a handler
        // keeps.
        holder.reset();
        ASSERT_TRUE(waitFor([&] { return server->diagnostics().liveSessions == 0; }));
        Client next(config.socketPath);
        next.send(get(c.path));
        // The size is 2 because the disconnected holder's entry still sits at index 0; the new
        // request is at index 1.
        ASSERT_TRUE(waitFor([&] { return parked.size() == 2; })) << c.path;
        parked.responder(1)->send(HttpResponse::json(200, "{}"));
        EXPECT_EQ(next.reply().status, 200);
    }
    EXPECT_EQ(LogCapture::count(WARNING, "the control-class session limit (1) is reached"), 1U) << LogCapture::all();
}

TEST_F(Admission, BudgetHeldUntilTheLastRequestReferenceGoes)
{
    parkingRoute("/data");
    route(Method::GET, "/health", answering(200, "{}"), {RouteClass::Liveness, 0, 0, 0});
    config.maxBodySize = 1000;
    config.maxInflightBytes = 1;
    config.budgetOptionName = "http.max_inflight";
    start();
    // A budget of 1 byte cannot hold one request, so it is raised to the fixed overhead plus the
    // largest body: 282624 + 1000 = 283624.
    const uint64_t capacity = 282624 + 1000;

    Client holder(config.socketPath);
    // The body has the full 1000 bytes, so this one request takes the whole budget and leaves 0
    // available. It is a GET because `parkingRoute` registers that method.
    holder.send("GET /data HTTP/1.1\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'x'));
    ASSERT_TRUE(waitFor([&] { return parked.size() == 1; }));
    auto d = server->diagnostics();
    EXPECT_EQ(d.budgetInflightBytes, capacity);
    EXPECT_EQ(d.budgetAvailableBytes, 0U);
    EXPECT_EQ(d.budgetInflightRequests, 1U);
    EXPECT_EQ(d.dataSessions, 1U);

    const auto refused = ask(get("/data"));
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, R"({"error":"Server is out of capacity","code":503})");
    EXPECT_EQ(server->diagnostics().rejectedBudget, 1U);
    EXPECT_EQ(LogCapture::count(WARNING,
                                "the in-flight payload budget is exhausted (1 request(s) resident, 0 byte(s) free). "
                                "Consider raising 'http.max_inflight'."),
              1U)
        << LogCapture::all();
    // The liveness route still answers while the budget has no free byte.
    EXPECT_EQ(ask(get("/health")).status, 200);

    parked.responder(0)->send(HttpResponse::json(200, "{}"));
    EXPECT_EQ(holder.reply().status, 200);
    // The session is gone after the reply, yet the request stays charged because `parked` shares
    // ownership of it. The charge ends with the last reference, which `dropRequests` releases.
    ASSERT_TRUE(waitFor([&] { return server->diagnostics().liveSessions == 0; }));
    EXPECT_EQ(server->diagnostics().budgetInflightRequests, 1U);
    parked.dropRequests();
    d = server->diagnostics();
    EXPECT_EQ(d.budgetInflightRequests, 0U);
    EXPECT_EQ(d.budgetAvailableBytes, capacity);
    EXPECT_EQ(d.dataSessions, 0U);
}

// A budget of 0 switches the accounting off. An available count of 0 then means that nothing is
// tracked, not that capacity has run out, and the 300000-byte body is admitted.
TEST_F(Admission, WithoutBudgetEverythingIsAdmitted)
{
    route(Method::POST, "/data", answering(200, "{}"));
    config.maxInflightBytes = 0;
    start();
    EXPECT_EQ(ask(post("/data", std::string(300000, 'x'))).status, 200);
    const auto d = server->diagnostics();
    EXPECT_EQ(d.budgetAvailableBytes, 0U);
    EXPECT_EQ(d.budgetInflightRequests, 0U);
    EXPECT_EQ(d.rejectedBudget, 0U);
}
