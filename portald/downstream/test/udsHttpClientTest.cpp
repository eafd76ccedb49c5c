// Tests of AsioUdsHttpClient against a Unix-socket server: request bytes, body release,
// reply parsing, header names, a missing socket, deadlines.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "logCapture.hpp"
#include "portald/downstream/asioUdsHttpClient.hpp"
#include "portald/testsupport/scriptedUdsPeer.hpp"
#include "portald/testsupport/temporaryDirectory.hpp"
#include "testkit/fullBacklog.hpp"

namespace
{
using namespace std::chrono_literals;
using portald::downstream::AsioUdsHttpClient;
using portald::downstream::DownstreamConfig;
using portald::downstream::DownstreamError;
using portald::downstream::DownstreamRequest;
using portald::downstream::DownstreamResponse;
using portald::testsupport::PeerScript;
using portald::testsupport::ScriptedUdsPeer;
using portald::testsupport::TemporaryDirectory;

// Runs a real AsioUdsHttpClient against a scripted peer on a socket in a temporary directory and
// checks the error, status, headers and body that reach the handler. Most tests go through the
// fixture: startClient starts a client with a small body limit, request fills in the socket and
// path, and exchange turns the asynchronous call into a blocking one. Tests of pending, rotating
// or throwing handlers call sendAsync directly. A peer script says in turn whether the peer reads,
// what it replies and whether it then holds the connection open.
constexpr std::size_t kMaxBody = 1000;

// What the handler was given, stored as one value so that it can pass through a promise.
struct Outcome
{
    DownstreamError error {DownstreamError::none};
    DownstreamResponse response;
};

class UdsHttpClientTest : public ::testing::Test
{
protected:
    UdsHttpClientTest()
        : m_socket(m_directory / "peer.sock")
    {
    }

    std::unique_ptr<AsioUdsHttpClient> startClient(DownstreamConfig config = {})
    {
        // Replaces whatever limit the caller's config carries, so the reply cases can place bodies
        // exactly at and just over kMaxBody.
        config.maxResponseBodyBytes = kMaxBody;
        auto client = std::make_unique<AsioUdsHttpClient>(config);
        client->start();
        return client;
    }

    DownstreamRequest request(std::string_view body = {}) const
    {
        DownstreamRequest r;
        r.socketPath = m_socket;
        r.path = "/events/enriched";
        r.body = body;
        return r;
    }

    // Blocks until the handler has run and returns its arguments. A handler that does not run
    // within 5 seconds is recorded as a failure, and the default outcome returned then has the
    // error none, so the added failure is what marks the test.
    static Outcome exchange(AsioUdsHttpClient& client, DownstreamRequest r, std::shared_ptr<const void> keepAlive = {})
    {
        // Shared with the handler because the wait below can give up first; a late answer then
        // still finds a living promise.
        auto promise = std::make_shared<std::promise<Outcome>>();
        auto future = promise->get_future();
        client.sendAsync(std::move(r),
                         std::move(keepAlive),
                         [promise](DownstreamError error, DownstreamResponse response)
                         { promise->set_value({error, std::move(response)}); });
        if (future.wait_for(5s) != std::future_status::ready)
        {
            ADD_FAILURE() << "no outcome";
            return {};
        }
        return future.get();
    }

    // Must stay declared before m_socket, whose initializer uses it: members are initialized in
    // declaration order.
    TemporaryDirectory m_directory {"downstream-client"};
    const std::string m_socket;
};

TEST_F(UdsHttpClientTest, EmptyPostSendsTheFixedLinesOnly)
{
    ScriptedUdsPeer peer(m_socket, {true, {"HTTP/1.1 204 No Content\r\n\r\n"}, false});
    auto client = startClient();

    const auto outcome = exchange(*client, request());

    EXPECT_EQ(outcome.error, DownstreamError::none);
    EXPECT_EQ(outcome.response.status, 204);
    ASSERT_EQ(peer.requests().size(), 1U);
    EXPECT_EQ(peer.requests()[0],
              "POST /events/enriched HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

TEST_F(UdsHttpClientTest, BodyIsWrittenWholeAndReleasedAfterTheWrite)
{
    ScriptedUdsPeer peer(m_socket, {true, {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, false});
    auto client = startClient();
    auto body = std::make_shared<const std::string>(300000, 'b');
    // Observes the body without owning it, so it expires once the client and the test have both
    // let go.
    std::weak_ptr<const std::string> watched = body;

    const auto outcome = exchange(*client, request(*body), body);
    body.reset();

    EXPECT_EQ(outcome.error, DownstreamError::none);
    // Nothing waits between the outcome and this check, so the client must have dropped its
    // reference by the time the handler delivered the result.
    EXPECT_TRUE(watched.expired());
    ASSERT_EQ(peer.requests().size(), 1U);
    // The first blank line ends the head, and its position plus 4 is the head's length. Adding
    // 300000 gives the full request size, so a cut or repeated body fails.
    EXPECT_EQ(peer.requests()[0].size(), 300000 + peer.requests()[0].find("\r\n\r\n") + 4);
}

// One scripted reply and the outcome it must give. The replies are separate pieces, so a case can
// split a message at an awkward place; holdOpen keeps the connection up afterwards, which shows
// whether the client finds the end of the message without a close.
struct ReplyCase
{
    const char* name;
    std::vector<std::string> replies;
    bool holdOpen;
    DownstreamError error;
    int status;
    std::string body;
};

class UdsHttpClientReplyTest
    : public UdsHttpClientTest
    , public ::testing::WithParamInterface<ReplyCase>
{
};

TEST_P(UdsHttpClientReplyTest, ReadsTheReplyAsHttpDefinesIt)
{
    const auto& param = GetParam();
    ScriptedUdsPeer peer(m_socket, {true, param.replies, param.holdOpen});
    DownstreamConfig config;
    // Shorter than the 5 seconds exchange waits, so a reply the client wrongly thinks unfinished
    // shows up as a response timeout rather than as a missing outcome.
    config.responseTimeoutMs = 2000;
    auto client = startClient(config);

    const auto outcome = exchange(*client, request("{}"));

    EXPECT_EQ(outcome.error, param.error) << toString(outcome.error);
    EXPECT_EQ(outcome.response.status, param.status);
    EXPECT_EQ(outcome.response.body, param.body);
    // A failed exchange must not leak what was parsed before the failure: the cases expect status
    // 0 and an empty body, and the headers must be gone too.
    if (param.error != DownstreamError::none)
    {
        EXPECT_TRUE(outcome.response.headers.empty());
    }
}

// Builds a head whose X header has the given number of name and value bytes together. The name
// takes one of them, hence the minus 1.
std::string headWithOneHeaderOf(std::size_t namePlusValue)
{
    return "HTTP/1.1 200 OK\r\nX: " + std::string(namePlusValue - 1, 'v') + "\r\nContent-Length: 0\r\n\r\n";
}

// The body limit is inclusive: 1000 bytes pass and 1001 fail. The header limit counts names and
// values without separators: Content-Length and its 0 take 14 + 1 bytes, so the X header gets
// 16384 - 15 = 16369 to land exactly on the limit, and one more byte fails. The chunked case
// breaks inside the five-byte chunk, "he" then "llo", so the parser must keep its state between
// reads. A close ends a body of unstated length normally, but is an error when 3 of 10 announced
// bytes have come.
INSTANTIATE_TEST_SUITE_P(
    Replies,
    UdsHttpClientReplyTest,
    ::testing::Values(
        ReplyCase {"CloseDelimitedBody", {"HTTP/1.1 200 OK\r\n\r\nhello ", "world"}, false, DownstreamError::none, 200,
                   "hello world"},
        // Complete once the length is read, without waiting for the close.
        ReplyCase {"LengthDelimitedOnHeldConnection",
                   {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 3\r\n\r\nbad"},
                   true,
                   DownstreamError::none,
                   500,
                   "bad"},
        ReplyCase {"ChunkedOnHeldConnection",
                   {"HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhe", "llo\r\n0\r\n\r\n"},
                   true,
                   DownstreamError::none,
                   404,
                   "hello"},
        ReplyCase {"BodyOfExactlyTheMaximum",
                   {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(kMaxBody, 'x')},
                   false,
                   DownstreamError::none,
                   200,
                   std::string(kMaxBody, 'x')},
        ReplyCase {"BodyOneOverTheMaximum",
                   {"HTTP/1.1 200 OK\r\n\r\n" + std::string(kMaxBody + 1, 'x')},
                   false,
                   DownstreamError::response_too_large,
                   0,
                   ""},
        ReplyCase {"HeaderBytesAtTheLimit", {headWithOneHeaderOf(16384 - 14 - 1)}, false, DownstreamError::none, 200,
                   ""},
        ReplyCase {"HeaderBytesOneOverTheLimit", {headWithOneHeaderOf(16385 - 14 - 1)}, false,
                   DownstreamError::response_too_large, 0, ""},
        ReplyCase {"ClosedAfterAPartialReply", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}, false,
                   DownstreamError::protocol_error, 0, ""},
        ReplyCase {"ClosedWithoutAReply", {}, false, DownstreamError::protocol_error, 0, ""},
        ReplyCase {"NotHttp", {"SSH-2.0-OpenSSH\r\n\r\n"}, false, DownstreamError::protocol_error, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UdsHttpClientTest, HeaderNamesArriveLowerCasedWithValuesAsSent)
{
    ScriptedUdsPeer peer(m_socket,
                         {true, {"HTTP/1.1 200 OK\r\nContent-Type: Application/JSON\r\nX-Trace-ID: AbC\r\n\r\n{}"},
                          false});
    auto client = startClient();

    const auto outcome = exchange(*client, request());

    ASSERT_EQ(outcome.error, DownstreamError::none);
    // The names are lower-cased while Application/JSON and AbC keep their capitals; the pairs must
    // also stay in the order sent.
    const portald::downstream::HeaderPairs expected {{"content-type", "Application/JSON"}, {"x-trace-id", "AbC"}};
    EXPECT_EQ(outcome.response.headers, expected);
}

TEST_F(UdsHttpClientTest, MissingSocketFailsAtOnceNotAfterTheConnectDeadline)
{
    DownstreamConfig config;
    // Three times the one second allowed below, so a client that kept trying until its deadline
    // would fail the time check.
    config.connectTimeoutMs = 3000;
    auto client = startClient(config);
    const auto began = std::chrono::steady_clock::now();

    EXPECT_EQ(exchange(*client, request()).error, DownstreamError::connect_failed);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
}

TEST_F(UdsHttpClientTest, AFullBacklogIsABusyServiceAlsoWhenTheConnectDeadlineEndsTheRetries)
{
    testkit::FullBacklog full(m_socket);
    // The long and the short deadline must both end in connect_busy, so a caller can tell a
    // crowded service from an absent one even when time runs out.
    for (const int32_t deadline : {2000, 50})
    {
        DownstreamConfig config;
        config.connectTimeoutMs = deadline;
        auto client = startClient(config);
        const auto outcome = exchange(*client, request("batch"));
        EXPECT_EQ(outcome.error, DownstreamError::connect_busy) << deadline;
        EXPECT_EQ(outcome.response.status, 0);
    }
}

TEST_F(UdsHttpClientTest, PeerThatNeverReadsGivesWriteTimeout)
{
    // The peer accepts no bytes from the connection and keeps it open, so neither progress nor a
    // close can end the write.
    ScriptedUdsPeer peer(m_socket, {false, {}, true});
    DownstreamConfig config;
    config.writeTimeoutMs = 200;
    auto client = startClient(config);
    // 16 MiB, chosen to exceed what socket buffers normally take, because a small body would fit
    // in them and the write would complete unread.
    const std::string body(16 << 20, 'w');

    EXPECT_EQ(exchange(*client, request(body)).error, DownstreamError::write_timeout);
}

TEST_F(UdsHttpClientTest, SilentPeerGivesResponseTimeoutOfTheRequest)
{
    // A status line without the blank line that ends the head: some bytes arrive, yet the reply
    // stays incomplete.
    ScriptedUdsPeer peer(m_socket, {true, {"HTTP/1.1 200 OK\r\n"}, true});
    DownstreamConfig config;
    config.responseTimeoutMs = 60000;
    auto client = startClient(config);
    auto r = request("x");
    // The request's own limit must win over the 60 seconds in the config, which would outlast even
    // the wait in exchange.
    r.responseTimeoutMs = 150;
    const auto began = std::chrono::steady_clock::now();

    EXPECT_EQ(exchange(*client, std::move(r)).error, DownstreamError::response_timeout);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
}

TEST_F(UdsHttpClientTest, StopAbandonsPendingExchangesWithoutCallingThem)
{
    ScriptedUdsPeer peer(m_socket, {true, {}, true});
    DownstreamConfig config;
    config.ioThreads = 2;
    auto client = startClient(config);
    std::atomic<int> called {0};
    auto keepAlive = std::make_shared<const std::string>("body");
    std::weak_ptr<const std::string> watched = keepAlive;
    for (int i = 0; i < 3; ++i)
    {
        client->sendAsync(request(*keepAlive), keepAlive, [&](DownstreamError, DownstreamResponse) { ++called; });
    }
    // Drops the test's own reference, leaving watched to report on those held by the client.
    keepAlive.reset();
    // Makes sure all three exchanges have reached the peer and are awaiting a reply, so stop meets
    // pending work rather than unsent requests.
    ASSERT_TRUE(peer.waitForRequests(3, 2s));

    client->stop();
    client.reset();

    // Checked after the client is destroyed, so the count covers handlers run during stop and
    // during destruction.
    EXPECT_EQ(called.load(), 0);
    EXPECT_TRUE(watched.expired());
}

TEST_F(UdsHttpClientTest, ExchangesInTurnUseEveryIoThread)
{
    ScriptedUdsPeer peer(m_socket, {true, {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, false});
    DownstreamConfig config;
    config.ioThreads = 3;
    auto client = startClient(config);
    std::set<std::thread::id> threads;
    // Each round waits for its handler before the next begins, so load alone would not spread the
    // work. Six exchanges over three threads must still touch all three, which requires the client
    // to rotate between them.
    for (int i = 0; i < 6; ++i)
    {
        std::promise<std::thread::id> ranOn;
        client->sendAsync(request(), {}, [&](DownstreamError, DownstreamResponse) { ranOn.set_value(std::this_thread::get_id()); });
        auto future = ranOn.get_future();
        ASSERT_EQ(future.wait_for(2s), std::future_status::ready);
        threads.insert(future.get());
    }

    EXPECT_EQ(threads.size(), 3U);
}

TEST_F(UdsHttpClientTest, ThreadEndedByAThrowingHandlerIsRunAgain)
{
    // Created before the client and so destroyed after it, which keeps the capture in place while
    // the client shuts down.
    portald::http::test::LogCapture log;
    ScriptedUdsPeer peer(m_socket, {true, {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, false});
    DownstreamConfig config;
    // With a single thread, the second exchange can finish only if that thread goes on after the
    // exception.
    config.ioThreads = 1;
    auto client = startClient(config);
    std::promise<void> thrown;
    client->sendAsync(request(),
                      {},
                      [&](DownstreamError, DownstreamResponse)
                      {
                          // Signalled before the throw, since nothing after the throw would run
                          // and the test would wait in vain.
                          thrown.set_value();
                          throw std::runtime_error("injected fault");
                      });
    ASSERT_EQ(thrown.get_future().wait_for(2s), std::future_status::ready);

    EXPECT_EQ(exchange(*client, request()).response.status, 200);
    EXPECT_EQ(log.containing("Downstream UDS client I/O thread ended on an unexpected exception: injected fault").size(),
              1U);
}

} // namespace
