// Tests of the request intake against a live server: refused heads left unread, bodies
// charged and shed at the budget, fixed answers, keep-alive, unauthenticated shares.
#include <chrono>
#include <csignal>
#include <mutex>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "portald/testsupport/processMemory.hpp"
#include "serverFixture.hpp"

using namespace portald::http;
using namespace portald::http::test;

namespace
{
const std::string kGood = "authorization: good\r\n";

// Refuses every head without the good credential, as the agents' gateway does.
std::optional<HttpResponse> credentialCheck(const HttpRequest& head)
{
    const auto* authorization = findHeader(head, "authorization");
    if (authorization != nullptr && *authorization == "good")
    {
        return std::nullopt;
    }
    return HttpResponse {401, R"({"error":"Invalid client authentication"})", {{"WWW-Authenticate", "Bearer"}}};
}

// Keeps every request it is given and answers only when told.
struct Holder
{
    std::mutex mutex;
    std::vector<std::pair<std::shared_ptr<const HttpRequest>, std::shared_ptr<IHttpResponder>>> held;
    int calls {0};

    RouteHandler handler()
    {
        return [this](std::shared_ptr<const HttpRequest> request, std::shared_ptr<IHttpResponder> responder)
        {
            std::lock_guard lock(mutex);
            ++calls;
            held.emplace_back(std::move(request), std::move(responder));
        };
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return held.size();
    }
    std::string lastBody()
    {
        std::lock_guard lock(mutex);
        return held.empty() ? std::string() : held.back().first->body;
    }
    void answerAll()
    {
        std::lock_guard lock(mutex);
        for (auto& [request, responder] : held)
        {
            responder->send(HttpResponse {200, "ok", {}});
        }
        held.clear();
    }
};

std::string head(const std::string& target, uint64_t contentLength, const std::string& extra = {})
{
    return "POST " + target + " HTTP/1.1\r\nHost: localhost\r\n" + extra +
           "Content-Length: " + std::to_string(contentLength) + "\r\n\r\n";
}

std::string chunked(const std::string& target, const std::vector<std::size_t>& sizes)
{
    std::string bytes = "POST " + target + " HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (const auto size : sizes)
    {
        char line[32];
        std::snprintf(line, sizeof(line), "%zx\r\n", size);
        bytes += line + std::string(size, 'c') + "\r\n";
    }
    return bytes + "0\r\n\r\n";
}

// A TCP connect that is never followed by a TLS byte; does not wait.
int stalledConnect(const std::string& source, uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    sockaddr_in target {};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target));
    return fd;
}

bool has(const ParsedResponse& response, const std::string& headerLine)
{
    return response.head.find(headerLine) != std::string::npos;
}
} // namespace

TEST_F(ServerFixture, RefusedHeadIsAnsweredWithoutItsBodyBeingRead)
{
    Holder holder;
    server.addRoute(Method::POST, "/agent", holder.handler(), true, ResponseMode::Buffered,
                    RouteIntake {.headCheck = credentialCheck});
    config.maxBodySize = 2 * 1024 * 1024;
    config.readTimeout = 10;
    server.start(config);

    for (const std::string& credential : {std::string(), std::string("authorization: forged\r\n")})
    {
        auto client = connect();
        ASSERT_TRUE(client->handshakeOk());
        // A megabyte announced and none sent: only an answer from the head comes back within the read limit.
        client->write(head("/agent", 1024 * 1024, credential));
        const auto response = client->readResponse();
        EXPECT_EQ(response.status, 401);
        EXPECT_EQ(response.body, R"({"error":"Invalid client authentication"})");
        EXPECT_TRUE(has(response, "WWW-Authenticate: Bearer"));
        EXPECT_TRUE(has(response, "Connection: close"));
        EXPECT_TRUE(has(response, "Server: kelto-manager-portald"));
        EXPECT_TRUE(has(response, "Date: "));
        EXPECT_TRUE(client->tcp().closedByPeer());
    }
    EXPECT_EQ(holder.calls, 0);
    EXPECT_EQ(server.diagnostics().budgetInflightRequests, 0U);

    auto agent = connect();
    const std::string body(100000, 'a');
    agent->write(head("/agent/?x=1", body.size(), kGood) + body);
    ASSERT_TRUE(eventually([&] { return holder.count() == 1; }));
    EXPECT_EQ(holder.lastBody(), body);
    EXPECT_EQ(server.diagnostics().budgetInflightBytes, body.size() + 4096);
    holder.answerAll();
    EXPECT_EQ(agent->readResponse().status, 200);
}

TEST_F(ServerFixture, BodiesAreChargedAsTheyAreReadAndShedAtTheBudget)
{
    Holder holder;
    server.addRoute(Method::POST, "/admitted", holder.handler(), true, ResponseMode::Buffered);
    server.addRoute(Method::POST, "/free", answering(200, "free"), false, ResponseMode::Buffered);
    config.maxBodySize = 64 * 1024;
    config.maxInflightBytes = 64 * 1024 + 4096;
    server.start(config);

    auto first = connect();
    first->write(head("/admitted", 60 * 1024) + std::string(60 * 1024, 'a'));
    ASSERT_TRUE(eventually([&] { return holder.count() == 1; }));
    EXPECT_EQ(server.diagnostics().budgetAvailableBytes, 4096U);

    auto second = connect();
    // Announced beyond what is left: refused at the head, the body read and dropped, the connection kept.
    second->write(head("/admitted", 8192) + std::string(8192, 'b'));
    auto response = second->readResponse();
    EXPECT_EQ(response.status, 503);
    EXPECT_EQ(response.body, R"({"error":"Service unavailable","code":503})");
    EXPECT_TRUE(has(response, "Server: kelto-manager-portald"));
    EXPECT_TRUE(has(response, "Date: "));
    // Not announced: refused once the chunks outgrow the budget.
    second->write(chunked("/admitted", {1000, 8000, 8000}));
    EXPECT_EQ(second->readResponse().status, 503);
    second->write(second->request("POST", "/free", "x"));
    EXPECT_EQ(second->readResponse().status, 200);
    EXPECT_EQ(holder.calls, 1);
    EXPECT_EQ(server.diagnostics().budgetRejectedTotal, 2U);
    EXPECT_EQ(server.diagnostics().budgetAvailableBytes, 4096U);

    holder.answerAll();
    EXPECT_EQ(first->readResponse().status, 200);
    ASSERT_TRUE(eventually([&] { return server.diagnostics().budgetAvailableBytes == 64 * 1024 + 4096; }));
    second->write(chunked("/admitted", {1000, 20000, 3}));
    ASSERT_TRUE(eventually([&] { return holder.count() == 1; }));
    EXPECT_EQ(holder.lastBody(), std::string(21003, 'c'));
    EXPECT_GE(server.diagnostics().budgetInflightBytes, 21003U + 4096);
    holder.answerAll();
    EXPECT_EQ(second->readResponse().status, 200);
}

TEST_F(ServerFixture, FixedAnswersCarryServerAndDate)
{
    server.addRoute(Method::GET, "/", answering(200, "root"), false, ResponseMode::Buffered);
    server.start(config);
    auto client = connect();
    for (const std::string& target : {std::string("/nothing-here"), std::string("/%65")})
    {
        client->write(client->request("GET", target));
        const auto response = client->readResponse();
        EXPECT_EQ(response.status, 404) << target;
        EXPECT_EQ(response.body, R"({"error":"not_found"})");
        EXPECT_TRUE(has(response, "Server: kelto-manager-portald"));
        EXPECT_TRUE(has(response, "Date: "));
        EXPECT_FALSE(has(response, "Connection: close"));
    }
}

TEST_F(ServerFixture, KeptAliveSessionOutlivesTheReadLimitButABegunRequestDoesNot)
{
    server.addRoute(Method::GET, "/", answering(200, "root"), false, ResponseMode::Buffered);
    config.readTimeout = 1;
    config.idleTimeout = 3;
    server.start(config);

    auto idle = connect();
    idle->write(idle->request("GET", "/"));
    EXPECT_EQ(idle->readResponse().status, 200);
    auto slow = connect();
    slow->write("GET / HTTP/1.1\r\nHost: local");
    std::this_thread::sleep_for(std::chrono::milliseconds(1800));
    // Past the read limit: the idle session is still served, the begun request was cut.
    idle->write(idle->request("GET", "/"));
    EXPECT_EQ(idle->readResponse().status, 200);
    slow->tcp().setReceiveTimeoutMs(500);
    EXPECT_TRUE(slow->tcp().closedByPeer());
    // And silence beyond the idle limit ends the session.
    idle->tcp().setReceiveTimeoutMs(4000);
    EXPECT_TRUE(idle->tcp().closedByPeer());
}

TEST_F(ServerFixture, UnauthenticatedBodiesFromManyConnectionsHoldNoMemory)
{
    std::signal(SIGPIPE, SIG_IGN);
    Holder holder;
    server.addRoute(Method::POST, "/agent", holder.handler(), true, ResponseMode::Buffered,
                    RouteIntake {.headCheck = credentialCheck});
    config.maxBodySize = 10 * 1024 * 1024;
    config.maxInflightBytes = 16 * 1024 * 1024;
    server.start(config);

    // Without credentials, 200 connections each send a megabyte of the ten they announce.
    std::vector<std::unique_ptr<TlsClient>> attackers;
    for (int i = 0; i < 200; ++i)
    {
        attackers.push_back(std::make_unique<TlsClient>(config.bindAddress, config.port, std::nullopt, 0, "", false));
        ASSERT_TRUE(attackers.back()->handshakeOk());
    }
    // What the server and these clients hold before any body byte is sent.
    [[maybe_unused]] const auto baseline = portald::testsupport::processMemory("VmRSS");
    const std::string megabyte(1024 * 1024, 'x');
    for (auto& attacker : attackers)
    {
        attacker->write(head("/agent", 10 * 1024 * 1024, "authorization: forged\r\n"));
        attacker->write(megabyte);
    }
    auto agent = connect();
    agent->write(head("/agent", 5, kGood) + "hello");
    ASSERT_TRUE(eventually([&] { return holder.count() == 1; }));
    EXPECT_EQ(holder.lastBody(), "hello");
#if !defined(__SANITIZE_ADDRESS__)
    // The budget bounds what the server may hold; 32 MiB covers the allocator's slack. (The sanitizers'
    // quarantine keeps freed memory resident, so the bound is for the real allocator.)
    EXPECT_LE(portald::testsupport::processMemory("VmRSS"), baseline + config.maxInflightBytes + 32 * 1024 * 1024);
#endif
    // Each was answered from its head and cut off (the answer itself may be lost to the reset).
    for (auto& attacker : attackers)
    {
        attacker->tcp().setReceiveTimeoutMs(500);
        EXPECT_TRUE(attacker->tcp().closedByPeer());
    }
    EXPECT_EQ(holder.calls, 1);
    holder.answerAll();
    EXPECT_EQ(agent->readResponse().status, 200);
}

// Until its credential is verified, a request of an unverified route charges its connection's own cost to the
// route's share besides its body: with a share of 256 KiB, two heads announcing 16 KiB are held and the others,
// from sources of their own, are answered 503 at once, unread, and closed.
TEST_F(ServerFixture, UnverifiedRequestsChargeTheirConnectionToTheShare)
{
    std::signal(SIGPIPE, SIG_IGN);
    Holder holder;
    server.addRoute(Method::POST, "/enroll", holder.handler(), true, ResponseMode::Buffered,
                    RouteIntake {.maxBody = 16384, .unverified = true});
    config.maxBodySize = 65536;
    config.maxInflightBytes = 1024 * 1024;
    server.start(config);

    std::vector<std::unique_ptr<TlsClient>> heads;
    for (int i = 0; i < 6; ++i)
    {
        heads.push_back(connect(std::nullopt, "127.0.0." + std::to_string(10 + i)));
        ASSERT_TRUE(heads.back()->handshakeOk());
        heads.back()->write(head("/enroll", 16384) + "{");
    }
    std::size_t refused = 0;
    for (auto& held : heads)
    {
        held->tcp().setReceiveTimeoutMs(500);
        if (held->readResponse().status == 503)
        {
            ++refused;
            EXPECT_TRUE(held->tcp().closedByPeer());
        }
    }
    EXPECT_EQ(refused, 4U);
    EXPECT_EQ(holder.calls, 0);
    // What the two held let go of takes the next one.
    heads.clear();
    auto next = connect(std::nullopt, "127.0.0.20");
    ASSERT_TRUE(next->handshakeOk());
    ASSERT_TRUE(eventually([&] { return server.diagnostics().connectionsOpen == 1; }));
    next->write(head("/enroll", 2) + "{}");
    ASSERT_TRUE(eventually([&] { return holder.count() == 1; }));
    holder.answerAll();
    EXPECT_EQ(next->readResponse().status, 200);
}

TEST_F(ServerFixture, StalledConnectionsFromManyAddressesDoNotHoldAnAgentBack)
{
    rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < 2500)
    {
        GTEST_SKIP() << "needs 2500 descriptors";
    }
    const rlimit saved = limit;
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, 2500);
    setrlimit(RLIMIT_NOFILE, &limit);

    server.addRoute(Method::GET, "/", answering(200, "root"), false, ResponseMode::Buffered);
    config.maxParallelConnections = 256;
    config.maxHandshakesPerSource = 32;
    config.readTimeout = 10;
    server.start(config);

    // 20 from each of 50 addresses, below the per-address cap, none sending a byte.
    std::vector<int> stalled;
    for (int source = 1; source <= 50; ++source)
    {
        for (int i = 0; i < 20; ++i)
        {
            stalled.push_back(stalledConnect("127.0.0." + std::to_string(source), config.port));
        }
    }
    ASSERT_TRUE(eventually([&] { return server.diagnostics().connectionsOpen >= 200; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    const auto began = std::chrono::steady_clock::now();
    auto agent = connect(std::nullopt, "127.0.0.77");
    ASSERT_TRUE(agent->handshakeOk());
    agent->write(agent->request("GET", "/"));
    EXPECT_EQ(agent->readResponse().status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
    // The oldest stalled handshakes made room; they count as timed out.
    EXPECT_GT(server.diagnostics().handshakeTimeoutsTotal, 0U);
    EXPECT_LE(server.diagnostics().connectionsOpen, 256U);

    for (const int fd : stalled)
    {
        ::close(fd);
    }
    agent.reset();
    server.stop();
    setrlimit(RLIMIT_NOFILE, &saved);
}
