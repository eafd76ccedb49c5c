// Tests of answers on the wire: Server and Date first, streamed bodies in chunks, no
// terminator after a source failure or a stop mid-stream.
#include <atomic>
#include <stdexcept>

#include "serverFixture.hpp"

using namespace portald::http;
using namespace portald::http::test;

namespace
{
// Fills every read; throws once it has given throwAfter reads when set.
class FillingSource : public IByteSource
{
public:
    // A negative throwAfter never throws. With 2, the first two reads deliver data and the third
    // throws.
    FillingSource(uint64_t total, int throwAfter = -1)
        : m_left(total)
        , m_throwAfter(throwAfter)
    {
    }
    // Returns the number of bytes filled, and 0 once the total is used up, which ends the body.
    uint64_t read(char* buffer, uint64_t capacity) override
    {
        // Checked before the counter grows, so reads counts only the calls that returned data or
        // the end, not the one that throws.
        if (m_throwAfter >= 0 && reads == m_throwAfter)
        {
            throw std::runtime_error("disk went away");
        }
        ++reads;
        // The last read may be short: with 150000 bytes and a capacity of 65536 the results are
        // 65536, 65536, 18928 and then 0.
        const auto n = std::min(capacity, m_left);
        std::fill(buffer, buffer + n, 'x');
        m_left -= n;
        return n;
    }
    std::atomic<int> reads {0};

private:
    uint64_t m_left;
    int m_throwAfter;
};

// The handler holds the source by shared_ptr, so it lives as long as the route does. Requests to
// one route share that source and its position, so a second request would go on where the first
// stopped; the tests ask for each route once.
RouteHandler streaming(std::shared_ptr<IByteSource> source, uint64_t chunkSize = 0)
{
    return [source, chunkSize](auto, std::shared_ptr<IHttpResponder> responder)
    { responder->stream(StreamResponse {200, {{"Content-Type", "application/octet-stream"}}, source, chunkSize}); };
}
} // namespace

TEST_F(ServerFixture, HeadStartsWithServerAndDateThenTheHandlersHeaders)
{
    // The handler sets a Server header of its own to show that it is kept in its place among the
    // handler's headers, after the server's own line.
    server.addRoute(Method::GET,
                    "/teapot",
                    answering(418, "", {{"X-First", "1"}, {"Server", "handler"}, {"X-Last", "2"}}),
                    false,
                    ResponseMode::Buffered);
    server.start(config);
    auto client = connect();
    client->write(client->request("GET", "/teapot"));
    const auto response = client->readResponse();
    EXPECT_EQ(response.head.substr(0, response.head.find("\r\n")), "HTTP/1.1 418 Status");
    const auto server = response.head.find("\r\nServer: kelto-manager-portald\r\n");
    const auto date = response.head.find("\r\nDate: ");
    // The line breaks on both sides make each search match a whole header line, so the two Server
    // headers are told apart by their values.
    const auto first = response.head.find("\r\nX-First: 1\r\n");
    const auto handlerServer = response.head.find("\r\nServer: handler\r\n");
    const auto last = response.head.find("\r\nX-Last: 2\r\n");
    ASSERT_NE(server, std::string::npos) << response.head;
    // npos is the largest value, so an absent Date would pass as coming after Server; the test has
    // to stop here before comparing positions.
    ASSERT_NE(date, std::string::npos);
    EXPECT_LT(server, date);
    EXPECT_LT(date, first);
    EXPECT_LT(first, handlerServer);
    EXPECT_LT(handlerServer, last);
    EXPECT_NE(response.head.find("Content-Length: 0"), std::string::npos);
    EXPECT_NE(response.head.find(" GMT\r\n"), std::string::npos);
}

TEST_F(ServerFixture, StreamedBodiesInChunksWithTheTerminator)
{
    auto big = std::make_shared<FillingSource>(150000);
    auto empty = std::make_shared<FillingSource>(0);
    auto small = std::make_shared<FillingSource>(10000);
    server.addRoute(Method::GET, "/big", streaming(big), false, ResponseMode::Streamed);
    server.addRoute(Method::GET, "/empty", streaming(empty), false, ResponseMode::Streamed);
    server.addRoute(Method::GET, "/small", streaming(small, 4096), false, ResponseMode::Streamed);
    server.start(config);
    auto client = connect();
    client->write(client->request("GET", "/big"));
    auto response = client->readResponse();
    EXPECT_EQ(response.status, 200);
    // No chunk size was given for this route, and full chunks come out at 65536 bytes: 2 * 65536 +
    // 18928 = 150000.
    EXPECT_EQ(response.chunks, (std::vector<std::size_t> {65536, 65536, 18928}));
    EXPECT_TRUE(response.terminated);
    EXPECT_NE(response.head.find("Transfer-Encoding: chunked"), std::string::npos);

    // Sent on the same connection, which works only if the previous body was ended properly and
    // nothing of it is left unread.
    client->write(client->request("GET", "/empty"));
    response = client->readResponse();
    // An empty body has no data chunks but still needs the terminator, or the client could not
    // tell that it is complete.
    EXPECT_TRUE(response.chunks.empty());
    EXPECT_TRUE(response.terminated);

    client->write(client->request("GET", "/small"));
    response = client->readResponse();
    // The route's own chunk size applies here: 2 * 4096 + 1808 = 10000.
    EXPECT_EQ(response.chunks, (std::vector<std::size_t> {4096, 4096, 1808}));
}

TEST_F(ServerFixture, SourceFailureLeavesNoTerminator)
{
    // Far more bytes are promised than two reads of 1000 can deliver, so the body is cut by the
    // exception and not by its natural end.
    auto failing = std::make_shared<FillingSource>(1 << 20, 2);
    server.addRoute(Method::GET, "/fails", streaming(failing, 1000), false, ResponseMode::Streamed);
    config.requestTimeout = 1;
    config.writeTimeout = 1;
    server.start(config);
    auto client = connect();
    client->write(client->request("GET", "/fails"));
    const auto response = client->readResponse();
    EXPECT_EQ(response.chunks, (std::vector<std::size_t> {1000, 1000}));
    // The head with status 200 has already gone out, so the absent terminator is what tells the
    // client that the body is incomplete.
    EXPECT_FALSE(response.terminated);
    EXPECT_EQ(log.containing("Aborted 1 streamed response(s) so far. No terminating chunk is sent").size(), 1U);
}

namespace
{
// Gives one chunk, then blocks until released.
class StallingSource : public IByteSource
{
public:
    uint64_t read(char* buffer, uint64_t capacity) override
    {
        if (m_reads++ == 0)
        {
            std::fill(buffer, buffer + std::min<uint64_t>(capacity, 100), 'y');
            return std::min<uint64_t>(capacity, 100);
        }
        return 100;
    }

private:
    std::atomic<int> m_reads {0};
};
} // namespace

TEST_F(ServerFixture, StopMidStreamLeavesNoTerminator)
{
    // A source that never ends; the stop cuts it off.
    server.addRoute(Method::GET, "/endless", streaming(std::make_shared<StallingSource>(), 100), false, ResponseMode::Streamed);
    server.start(config);
    auto client = connect();
    client->write(client->request("GET", "/endless"));
    // Waits for the first bytes of the answer, so that the stop below falls within a running
    // stream and not before it.
    ASSERT_FALSE(client->tcp().readSome().empty());
    server.stop();
    const auto response = client->readResponse();
    EXPECT_FALSE(response.terminated);
}
