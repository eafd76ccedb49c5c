// Tests of the engine's server over its Unix socket: routes and fixed replies, payload
// limit, bodies in pieces, handler errors, tracing, refusals, the socket file and pool growth.
#include <httpsrv/server.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <base/logging/control.hpp>
#include <testutils/logCapture.hpp>
#include <testutils/tempDir.hpp>

#include "httplib.hpp"
#include "unixClient.hpp"
#include "workerPool.hpp"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using httpsrv::Method;

namespace
{
// Registering during static initialisation puts the environment in place before the tests run.
// GoogleTest owns the object afterwards, so nothing here deletes it; the variable only gives the
// call an initialiser to run in.
const auto* const g_logging = ::testing::AddGlobalTestEnvironment(new testutils::StderrLogging);

// Handlers that answer through this carry a text/plain type. One that only sets a status, as
// /empty404 does, sends neither body nor content type, and the reply table relies on that
// difference.
void text(httplib::Response& res, const std::string& body, int status = 200)
{
    res.status = status;
    res.set_content(body, "text/plain");
}

class ServerTest : public ::testing::Test
{
protected:
    // Tests that start one server per loop round reuse this path; the server is local to the
    // round, so it is destroyed before the next one binds.
    fs::path socket() const { return m_dir.path() / "api.sock"; }

    // A server with the routes the replies below are about, started on its own thread.
    std::unique_ptr<httpsrv::Server> started(size_t payloadMaxBytes = 0, bool tracing = false)
    {
        // A payloadMaxBytes of 0 means no limit, so by default bodies of any length reach the
        // handlers.
        auto server = std::make_unique<httpsrv::Server>("Test", payloadMaxBytes, tracing);
        server->addRoute(Method::GET, "/get", [](const auto&, auto& res) { text(res, "got"); });
        server->addRoute(Method::POST, "/echo", [](const auto& req, auto& res) { text(res, req.body); });
        // Two methods on one path give the 405 reply a list to build. POST is added first, yet the
        // reply names "DELETE, POST", so the list does not follow the order of registration.
        server->addRoute(Method::POST, "/logtest", [](const auto&, auto& res) { text(res, "post"); });
        server->addRoute(Method::DELETE, "/logtest", [](const auto&, auto& res) { text(res, "delete"); });
        // A 404 chosen by a handler must stay empty. Its missing body tells it apart from the
        // server's own "no such route" reply.
        server->addRoute(Method::GET, "/empty404", [](const auto&, auto& res) { res.status = 404; });
        server->addRoute(Method::PUT, "/conflict", [](const auto&, auto& res) { text(res, "mine", 409); });
        server->addRoute(Method::POST, "/throws", [](const auto&, auto&) { throw std::runtime_error("boom"); });
        // An int is not a std::exception, so this gets past a handler for that type and needs the
        // catch-all path with its own log line.
        server->addRoute(Method::POST, "/throwsInt", [](const auto&, auto&) { throw 42; });
        // With true, start returns once the server runs on its own thread; with false it would
        // hold the caller until stop.
        server->start(socket(), true);
        return server;
    }

    // The fixture is built anew for each test, so each has its own directory. Servers are locals
    // of the test body and are gone before this member is destroyed.
    testutils::TempDir m_dir;
};

TEST_F(ServerTest, RoutesAndFixedReplies)
{
    const auto server = started();
    // An empty allow or contentType means the header must be absent, because Reply::header returns
    // an empty string for a name it does not find.
    struct Case
    {
        std::string request;
        int status;
        std::string body;
        std::string allow;
        std::string contentType;
    };
    // A GET route also answers HEAD, with the same status and type but no body. That is why the
    // Allow list for /get names both methods although only GET was added.
    const std::vector<Case> cases {
        {"GET /get HTTP/1.1\r\nHost: x\r\n\r\n", 200, "got", "", "text/plain"},
        {"HEAD /get HTTP/1.1\r\nHost: x\r\n\r\n", 200, "", "", "text/plain"},
        {"POST /get HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
         405,
         "Method not allowed. Allowed: GET, HEAD.",
         "GET, HEAD",
         "text/plain"},
        {"GET /logtest HTTP/1.1\r\n\r\n", 405, "Method not allowed. Allowed: DELETE, POST.", "DELETE, POST", "text/plain"},
        {"DELETE /logtest HTTP/1.1\r\n\r\n", 200, "delete", "", "text/plain"},
        {"PUT /nothing HTTP/1.1\r\n\r\n", 404, "Not found: no such route.", "", "text/plain"},
        // Path lookups are exact: a prefix of a route is no route.
        {"GET /ge HTTP/1.1\r\n\r\n", 404, "Not found: no such route.", "", "text/plain"},
        {"GET /empty404 HTTP/1.1\r\n\r\n", 404, "", "", ""},
        {"HEAD /empty404 HTTP/1.1\r\n\r\n", 404, "", "", ""},
        {"PUT /conflict HTTP/1.1\r\n\r\n", 409, "mine", "", "text/plain"},
        {"NOT A REQUEST\r\n\r\n", 400, "Bad request: the request could not be read.", "", "text/plain"},
        // No length and no transfer encoding: an empty body at once, not a wait for the peer to close.
        {"POST /echo HTTP/1.1\r\nHost: x\r\n\r\nignored", 200, "", "", "text/plain"},
        {"POST /echo HTTP/1.1\r\ncontent-length: 3\r\n\r\nabc", 200, "abc", "", "text/plain"},
        {"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", 200, "ab", "", "text/plain"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.request);
        // The bytes go out exactly as written, which allows requests with no length, a lower-case
        // header name or no valid request line. Each row needs a new connection, since the server
        // closes after one reply.
        const auto reply = httptest::roundTrip(socket(), c.request);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
        EXPECT_EQ(reply.header("Allow"), c.allow);
        EXPECT_EQ(reply.header("Content-Type"), c.contentType);
        // One request per connection.
        EXPECT_EQ(reply.header("Connection"), "close");
    }
}

TEST_F(ServerTest, PayloadLimit)
{
    struct Case
    {
        size_t limit;
        size_t bodySize;
        int status;
        std::string body;
    };
    // The limit itself is still accepted: 1000 bytes pass under a limit of 1000 and 1001 do not.
    // The KiB figure is a whole-number division, so 1048576 / 1024 gives 1024 but 1000 / 1024
    // gives 0.
    const std::vector<Case> cases {
        {1048576, 1048577, 413, "Payload too large. Max allowed: 1048576 bytes (1024 KiB)."},
        {1000, 1001, 413, "Payload too large. Max allowed: 1000 bytes (0 KiB)."},
        {1000, 1000, 200, std::string(1000, 'x')},
        {0, 2000000, 200, std::string(2000000, 'x')},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.limit);
        const auto server = started(c.limit);
        // On a 413 the server may close before it has taken the whole body. The client then stops
        // sending and still reads the reply, so a failed send is no test failure here.
        const auto reply = httptest::post(socket(), "/echo", std::string(c.bodySize, 'x'));
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
    }
}

// The stream reads what has arrived at once and waits only for what has not: a body in
// pieces below, at and past its buffer, some of them late, arrives whole and in order,
// with its length declared or chunked.
TEST_F(ServerTest, BodiesArriveWholeWhateverPiecesTheyComeIn)
{
    const auto server = started();
    std::string body(300000, '\0');
    for (size_t i = 0; i < body.size(); ++i)
    {
        // The letters i * 7 yields repeat every 26 bytes, so i / 251 shifts them by one every 251
        // bytes to make lost, doubled or swapped blocks show. At i = 251 the sum is 1757 + 1, and
        // 1758 % 26 = 16 gives 'q' where the plain pattern has 'p'.
        body[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    }
    const std::string lengthHead =
        "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    const std::string chunkedHead = "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    char size[32];
    // Chunk sizes are written in hexadecimal: 300000 becomes "493e0". The whole body travels as a
    // single chunk, far larger than any one piece sent below.
    std::snprintf(size, sizeof(size), "%zx\r\n", body.size());
    for (const auto& [head, request] : {std::pair {lengthHead, lengthHead + body},
                                        std::pair {chunkedHead, chunkedHead + size + body + "\r\n0\r\n\r\n"}})
    {
        SCOPED_TRACE(head);
        // The first cut falls inside the request line, and the second piece ends one byte past the
        // head. Together the pieces cover the head and 205170 bytes after it, so with a declared
        // length the final send carries the remaining 94830 body bytes.
        const std::vector<size_t> pieces {7, head.size() - 7 + 1, 4095, 65535, 2, 65536, 70000, 1};
        const int fd = httptest::connectUnix(socket());
        size_t sent = 0;
        for (const auto piece : pieces)
        {
            // Each piece must be accepted whole, or the later cuts would move. MSG_NOSIGNAL turns
            // a connection closed by the server into a failed check instead of a SIGPIPE that ends
            // the test process.
            ASSERT_EQ(::send(fd, request.data() + sent, piece, MSG_NOSIGNAL), static_cast<ssize_t>(piece));
            sent += piece;
            // The pause gives the server time to drain what has arrived, so that it really has to
            // wait for the next piece.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size() - sent));
        const auto reply = httptest::readReply(fd);
        EXPECT_EQ(reply.status, 200);
        // Comparing inside EXPECT_TRUE prints only the received size on failure, not two strings
        // of 300000 bytes.
        EXPECT_TRUE(reply.body == body) << reply.body.size();
    }
}

TEST_F(ServerTest, HandlerExceptionsBecome500)
{
    for (const bool tracing : {false, true})
    {
        SCOPED_TRACE(tracing);
        const auto server = started(0, tracing);
        ::testing::internal::CaptureStderr();
        const auto known = httptest::post(socket(), "/throws", "");
        const auto unknown = httptest::post(socket(), "/throwsInt", "");
        // The capture ends once both replies are complete, so each exception has to be logged
        // before its connection closes.
        const auto log = ::testing::internal::GetCapturedStderr();

        for (const auto& reply : {known, unknown})
        {
            EXPECT_EQ(reply.status, 500);
            // The exception text "boom" belongs in the log only; the client gets the same fixed
            // body for both kinds of exception.
            EXPECT_EQ(reply.body, "Internal server error");
            EXPECT_EQ(reply.header("Content-Type"), "text/plain");
        }
        EXPECT_THAT(log, HasSubstr("[Server] Test uncaught route handler exception: boom"));
        EXPECT_THAT(log, HasSubstr("[Server] Test uncaught route handler unknown exception"));
        // The server keeps serving.
        EXPECT_EQ(httptest::request(socket(), "GET", "/get").body, "got");
    }
}

TEST_F(ServerTest, TracingLogsRequestsWithTheBodyCut)
{
    const auto server = started(0, true);
    // The level applies to the whole process, so it is set back to Info below. The checks in
    // between are EXPECTs, which do not leave the test early and skip that.
    logging::applyLevelKelto(logging::Level::Trace, 2);
    ::testing::internal::CaptureStderr();
    // At 1026 bytes the body is two over the 1024 kept by the response line's copy of the request.
    // The request line and the response body are logged in full.
    const std::string body = std::string(1024, 'a') + "bc";
    EXPECT_EQ(httptest::post(socket(), "/echo", body).body, body);
    // Stopping before the capture is read lets a line logged after the reply was sent still be in
    // it.
    server->stop();
    const auto log = ::testing::internal::GetCapturedStderr();
    logging::applyLevelKelto(logging::Level::Info, 0);

    EXPECT_THAT(log, HasSubstr("Request: POST /echo '" + body + "'\n"));
    EXPECT_THAT(log, HasSubstr("Request: POST /echo '" + std::string(1024, 'a') + "...' - Response: 200 '" + body + "'"));
}

TEST_F(ServerTest, EmptyHandlerIsAnInternalError)
{
    for (const bool tracing : {false, true})
    {
        httpsrv::Server server("Test", 0, tracing);
        // An empty handler is accepted here and shows up only when a request reaches it.
        server.addRoute(Method::POST, "/empty", {});
        server.start(socket(), true);
        EXPECT_EQ(httptest::post(socket(), "/empty", "").status, 500);
    }
}

TEST_F(ServerTest, AddRouteRefusals)
{
    httpsrv::Server server("Test", 0, false);
    // Returning the message as a string makes a missing exception show as a readable mismatch.
    // Exceptions of other types pass through and fail the test.
    const auto refusal = [&](Method method, const std::string& path)
    {
        try
        {
            server.addRoute(method, path, [](const auto&, auto&) {});
        }
        catch (const std::runtime_error& e)
        {
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    EXPECT_EQ(refusal(static_cast<Method>(7), "/x"), "[Server] Test failed to add route: Invalid method");
    EXPECT_THAT(refusal(Method::GET, "/("), HasSubstr("[Server] Test failed to add route: "));

    // A refused route leaves no trace in the route table.
    server.start(socket(), true);
    // The reply must be the 404: had the refused method left "/x" in the table, a POST would get a
    // 405 with an Allow list.
    EXPECT_EQ(httptest::request(socket(), "POST", "/x").body, "Not found: no such route.");
}

TEST_F(ServerTest, StartRefusals)
{
    // One server takes all the refusals, so each failed start must leave it fit for the successful
    // one further down.
    httpsrv::Server server("Test", 0, false);
    const auto refusal = [&](const fs::path& path)
    {
        try
        {
            server.start(path, true);
        }
        catch (const std::runtime_error& e)
        {
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    EXPECT_EQ(refusal(""), "Cannot start server Test: empty socket path");
    EXPECT_EQ(refusal(m_dir.path() / "missing" / "s.sock"),
              "Cannot start server Test: parent directory " + (m_dir.path() / "missing").string() + " does not exist");
    // A bare file name has an empty parent path, which leaves the two spaces in the expected
    // message.
    EXPECT_EQ(refusal("relative.sock"), "Cannot start server Test: parent directory  does not exist");

    // A parent that is a file passes the check and fails in the bind.
    std::ofstream(m_dir.path() / "file") << "x";
    EXPECT_EQ(refusal(m_dir.path() / "file" / "s.sock"),
              "[Server] Test failed to start at " + (m_dir.path() / "file" / "s.sock").string());
    EXPECT_FALSE(server.isRunning());

    server.start(socket(), true);
    EXPECT_EQ(refusal(socket()), "Cannot start server Test: already running");
}

TEST_F(ServerTest, SocketFileLifecycle)
{
    // Whatever sits at the socket path is replaced, a link is not followed.
    const auto target = m_dir.path() / "target";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, socket());

    httpsrv::Server server("Test", 0, false);
    server.addRoute(Method::GET, "/get", [](const auto&, auto& res) { text(res, "got"); });
    ::umask(0);
    // With the umask at 0 no bits are masked off, so the 0660 checked below comes from the server
    // itself. The umask belongs to the whole process and is restored right after the start.
    server.start(socket(), true);
    ::umask(022);
    EXPECT_TRUE(server.isRunning());
    EXPECT_TRUE(fs::exists(target));

    struct stat info {};
    // lstat looks at the path itself; stat would follow a symlink left in place and describe its
    // target.
    ASSERT_EQ(::lstat(socket().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // The mask keeps the permission and special bits and drops the file type, which was checked
    // just before.
    EXPECT_EQ(info.st_mode & 07777, 0660U);
    EXPECT_EQ(httptest::request(socket(), "GET", "/get").body, "got");

    server.stop();
    EXPECT_FALSE(server.isRunning());
    // symlink_status does not follow links, so even a dangling link at the path would count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket())));

    // A stopped server starts again; stopping twice changes nothing.
    server.start(socket(), true);
    EXPECT_EQ(httptest::request(socket(), "GET", "/get").body, "got");
    server.stop();
    server.stop();
    EXPECT_FALSE(fs::exists(socket()));
}

TEST_F(ServerTest, StopOfAServerThatNeverRanLogsNothing)
{
    httpsrv::Server server("Test", 0, false);
    ::testing::internal::CaptureStderr();
    server.stop();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(ServerTest, StartOnTheCallersThread)
{
    httpsrv::Server server("Test", 0, false);
    server.addRoute(Method::GET, "/get", [](const auto&, auto& res) { text(res, "got"); });
    std::atomic<bool> returned {false};
    std::thread caller(
        [&]
        {
            server.start(socket(), false);
            returned = true;
        });
    // The caller thread is held inside start, so readiness can only be polled. Connecting earlier
    // could fail, and connectUnix throws then.
    while (!server.isRunning())
    {
        std::this_thread::yield();
    }
    EXPECT_EQ(httptest::request(socket(), "GET", "/get").body, "got");
    EXPECT_FALSE(returned);
    server.stop();
    // stop may return before the caller thread has set the flag; only the join guarantees that it
    // is visible below.
    caller.join();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(fs::exists(socket()));
}

// A stop that meets handlers which took their batches lets each write its answer before
// it closes that connection: a sender cut then would send the same batch again.
TEST_F(ServerTest, StopAnswersEveryRequestItsHandlersTook)
{
    constexpr int senders = 6;
    httpsrv::Server server("Test", 0, false);
    // The handler uses these by reference from the server's threads while the test thread waits on
    // them.
    std::mutex mutex;
    std::condition_variable taken;
    int inside = 0;
    server.addRoute(Method::POST,
                    "/batch",
                    [&](const auto& req, auto& res)
                    {
                        {
                            // The inner scope frees the mutex before the sleep; holding it would
                            // let the handlers in only one at a time and the count could not reach
                            // six in time.
                            std::lock_guard lock(mutex);
                            ++inside;
                        }
                        taken.notify_all();
                        std::this_thread::sleep_for(std::chrono::milliseconds(300));
                        text(res, req.body);
                    });
    server.start(socket(), true);

    // Sized up front so that each client writes only its own element, which needs no lock; the
    // results are read after the joins.
    std::vector<httptest::Reply> replies(senders);
    std::vector<std::thread> clients;
    for (int i = 0; i < senders; ++i)
    {
        clients.emplace_back([&, i] { replies[i] = httptest::post(socket(), "/batch", "batch" + std::to_string(i)); });
    }
    {
        std::unique_lock lock(mutex);
        // Waiting for all six makes sure that stop meets handlers still in their 300 ms sleep. The
        // predicate also covers notifications sent before the wait began.
        ASSERT_TRUE(taken.wait_for(lock, std::chrono::seconds(2), [&] { return inside == senders; }));
    }
    server.stop();
    for (auto& client : clients)
    {
        client.join();
    }
    for (int i = 0; i < senders; ++i)
    {
        EXPECT_EQ(replies[i].status, 200) << i;
        EXPECT_EQ(replies[i].body, "batch" + std::to_string(i));
    }
    EXPECT_FALSE(server.isRunning());
}

// More requests than the base pool size are served at the same time.
TEST_F(ServerTest, PoolGrowsBeyondItsBase)
{
    // One more than the base is the smallest load a fixed pool could not hold: with a base of 2,
    // the third request would stay queued while two handlers wait for it.
    const size_t wanted = httpsrv::basePoolSize() + 1;
    std::mutex mutex;
    std::condition_variable allIn;
    size_t inside = 0;

    httpsrv::Server server("Test", 0, false);
    server.addRoute(Method::GET,
                    "/wait",
                    [&](const auto&, auto& res)
                    {
                        std::unique_lock lock(mutex);
                        ++inside;
                        allIn.notify_all();
                        // The wait releases the mutex, so other handlers can enter and be counted.
                        // If too few arrive within 2 s it yields false, and the "alone" reply
                        // fails the check at the end.
                        const bool all =
                            allIn.wait_for(lock, std::chrono::seconds(2), [&] { return inside >= wanted; });
                        text(res, all ? "together" : "alone");
                    });
    server.start(socket(), true);

    std::vector<std::string> bodies(wanted);
    std::vector<std::thread> clients;
    for (size_t i = 0; i < wanted; ++i)
    {
        clients.emplace_back([&, i] { bodies[i] = httptest::request(socket(), "GET", "/wait").body; });
    }
    for (auto& client : clients)
    {
        client.join();
    }
    for (const auto& body : bodies)
    {
        EXPECT_EQ(body, "together");
    }
}
} // namespace
