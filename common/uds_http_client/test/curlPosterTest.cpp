// Tests of CurlPoster against an httplib server on a Unix socket: outcomes, requests,
// refusals and a full backlog.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <testkit/fullBacklog.hpp>
#include <uds_http_client/curlPoster.hpp>

#include "unixServerTest.hpp"

namespace
{
using uds_http_client::BodyBuffer;
using uds_http_client::CurlPoster;
using uds_http_client::PosterOptions;

// Drives real POSTs from a poster to a local server and checks both ends: the outcome the client
// reports and the request the server saw. The fixture's routes each produce one kind of answer,
// and only the status route records its requests, under a lock because handlers run on the
// server's threads. The tests reuse one poster for several requests, so they also show that
// nothing of one request leaks into the next. A full backlog comes from a separate listener on
// another path.
struct Seen
{
    std::string path;
    httplib::Headers headers;
    std::string body;
};

// The first value of the name, empty when it was not sent.
std::string header(const Seen& request, const char* name)
{
    const auto found = request.headers.find(name);
    return found == request.headers.end() ? "" : found->second;
}

// The routes have to be set before the server starts, so SetUp ends with listen(). The base's
// TearDown stops the server and joins its thread before the members here, which the handlers use,
// are destroyed.
class CurlPosterTest : public UnixServerTest
{
protected:
    void SetUp() override
    {
        // The number in the path becomes the answer's status, so a test picks the outcome through
        // the URL: /status/404 answers 404.
        m_server.Post(R"(/status/(\d+))",
                      [this](const httplib::Request& request, httplib::Response& response)
                      {
                          record(request);
                          response.status = std::stoi(request.matches[1]);
                      });
        m_server.Post("/busy",
                      [](const httplib::Request&, httplib::Response& response)
                      {
                          response.status = 503;
                          response.set_header("Retry-After", "3");
                      });
        m_server.Post("/long", [](const httplib::Request&, httplib::Response& response)
                      { response.set_content(std::string(10000, 'x'), "text/plain"); });
        // Promises 100 bytes, sends 10 and hangs up.
        m_server.Post("/cut",
                      [](const httplib::Request&, httplib::Response& response)
                      {
                          response.set_content_provider(100, "text/plain",
                                                        [](size_t, size_t, httplib::DataSink& sink)
                                                        {
                                                            // Returning false after the ten bytes ends the
                                                            // answer early, so the client has its status line
                                                            // and part of the body but misses 90 of the promised
                                                            // bytes.
                                                            sink.write("0123456789", 10);
                                                            return false;
                                                        });
                      });
        listen();
    }

    void record(const httplib::Request& request)
    {
        std::lock_guard lock(m_mutex);
        m_seen.push_back({request.path, request.headers, request.body});
    }

    // Returns a copy made under the lock, so a test can look through it while the server is still
    // running.
    std::vector<Seen> seen()
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

    // The connect time-out of 1000 ms is above the 500 ms cap, so busy retries get the full half
    // second.
    PosterOptions options(std::vector<std::string> headers = {})
    {
        PosterOptions options;
        options.socketPath = m_socket;
        options.url = "http://localhost/status/200";
        options.headers = std::move(headers);
        options.timeoutMs = 2000;
        options.connectTimeoutMs = 1000;
        return options;
    }

    std::mutex m_mutex;
    std::vector<Seen> m_seen;
};

TEST_F(CurlPosterTest, OutcomeOfEachAnswer)
{
    struct Case
    {
        const char* path;
        std::size_t capacity;
        int curlCode;
        long httpStatus;
        std::int64_t retryAfter;
        std::string body;
        int code;
    };
    // The capacity is what tells the two /long cases apart: 4096 keeps the first 4096 of 10000
    // bytes, 0 keeps none, and both count as success. In /cut the ten bytes that came are kept
    // although the code is negative.
    const Case cases[] = {
        {"/status/204", 0, CURLE_OK, 204, 0, "", 0},
        {"/status/404", 0, CURLE_OK, 404, 0, "", 404},
        {"/busy", 0, CURLE_OK, 503, 3, "", 503},
        {"/long", 4096, CURLE_OK, 200, 0, std::string(4096, 'x'), 0},
        {"/long", 0, CURLE_OK, 200, 0, "", 0},
        // libcurl's status stays after a failed transfer.
        {"/cut", 64, CURLE_PARTIAL_FILE, 200, 0, "0123456789", -CURLE_PARTIAL_FILE},
    };
    auto poster = CurlPoster::open(options());
    ASSERT_NE(poster, nullptr);
    for (const auto& c : cases)
    {
        ASSERT_TRUE(poster->setUrl(std::string("http://localhost") + c.path));
        std::string buffer(c.capacity, '\0');
        // A capacity of 0 goes with a null pointer, which covers the post without a buffer.
        const auto outcome = poster->post("{}", 2, {c.capacity > 0 ? buffer.data() : nullptr, c.capacity});
        EXPECT_TRUE(outcome.performed) << c.path;
        EXPECT_EQ(outcome.curlCode, c.curlCode) << c.path;
        EXPECT_EQ(outcome.httpStatus, c.httpStatus) << c.path;
        EXPECT_EQ(outcome.retryAfterSeconds, c.retryAfter) << c.path;
        EXPECT_EQ(buffer.substr(0, outcome.bodyLength), c.body) << c.path;
        EXPECT_EQ(outcome.code(), c.code) << c.path;
    }

    // The same poster now aims at a path with no socket. That connect fails with ENOENT, which is
    // not retried, and without a status line the status is 0 and the code is -7.
    ASSERT_TRUE(poster->setSocketPath(m_dir / "absent.sock"));
    const auto outcome = poster->post("{}", 2);
    EXPECT_TRUE(outcome.performed);
    EXPECT_EQ(outcome.curlCode, CURLE_COULDNT_CONNECT);
    EXPECT_EQ(outcome.httpStatus, 0);
    EXPECT_EQ(outcome.code(), -CURLE_COULDNT_CONNECT);
}

TEST_F(CurlPosterTest, RequestCarriesItsLinesBodyAndAgent)
{
    // A header line with nothing after its colon removes that header, so the server must see no
    // Expect at all.
    auto withAgent = options({"Content-Type: application/json", "Accept: application/json", "Expect:"});
    withAgent.userAgent = "kelto-test/1";
    auto poster = CurlPoster::open(withAgent);
    ASSERT_NE(poster, nullptr);
    const std::string body(200000, 'b');
    EXPECT_EQ(poster->post(body.data(), body.size()).code(), 0);
    // A null body is accepted when its length is 0 and goes out as an empty POST with a
    // Content-Length of 0.
    EXPECT_EQ(poster->post(nullptr, 0).code(), 0);
    ASSERT_TRUE(poster->addHeader("X-Batch: 7"));
    EXPECT_EQ(poster->post("{}", 2).code(), 0);
    // This replaces the whole list: the X-Batch line added before it must be gone from the next
    // request, as must the JSON Accept line.
    ASSERT_TRUE(poster->setHeaders({"Content-Type: text/plain"}));
    EXPECT_EQ(poster->post("{}", 2).code(), 0);
    poster->clearHeaders();
    EXPECT_EQ(poster->headerList(), nullptr);
    auto bare = CurlPoster::open(options());
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->post("{}", 2).code(), 0);

    const auto requests = seen();
    // Four posts from the first poster and one from the bare one, in the order they were sent, as
    // each post returns only after its answer.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].path, "/status/200");
    EXPECT_EQ(requests[0].body, body);
    EXPECT_EQ(header(requests[0], "Content-Type"), "application/json");
    EXPECT_EQ(header(requests[0], "Accept"), "application/json");
    EXPECT_EQ(header(requests[0], "User-Agent"), "kelto-test/1");
    EXPECT_EQ(requests[0].headers.count("Expect"), 0u);
    EXPECT_EQ(requests[1].body, "");
    EXPECT_EQ(header(requests[1], "Content-Length"), "0");
    EXPECT_EQ(header(requests[2], "X-Batch"), "7");
    EXPECT_EQ(header(requests[3], "Content-Type"), "text/plain");
    EXPECT_EQ(requests[3].headers.count("X-Batch"), 0u);
    EXPECT_NE(header(requests[3], "Accept"), "application/json");
    EXPECT_EQ(requests[4].headers.count("User-Agent"), 0u);
}

// A global, because the debug hook is a plain function pointer and a lambda that captures cannot
// become one.
std::vector<std::string> g_debugLines;

TEST_F(CurlPosterTest, RefusedRequestSendsNothingAndSaysWhy)
{
    auto told = options();
    told.debug = [](const char* line) { g_debugLines.emplace_back(line); };
    auto poster = CurlPoster::open(told);
    ASSERT_NE(poster, nullptr);
    // A null body with a length is turned away before libcurl is asked for anything, so no debug
    // line is written.
    EXPECT_FALSE(poster->post(nullptr, 5).performed);
    EXPECT_TRUE(g_debugLines.empty());
    // libcurl refuses a size below -1.
    const auto refused = poster->post("x", SIZE_MAX - 1);
    EXPECT_FALSE(refused.performed);
    EXPECT_EQ(refused.code(), -1);
    // SIZE_MAX - 1 becomes -2 as a signed 64-bit size. libcurl answers with 43,
    // CURLE_BAD_FUNCTION_ARGUMENT, and the post ends before the transfer.
    EXPECT_EQ(g_debugLines, std::vector<std::string> {"Failed to set CURLOPT_POSTFIELDSIZE_LARGE: 43"});
    // Nothing of the refused request is left for the next.
    EXPECT_EQ(poster->post("ok", 2).code(), 0);
    const auto requests = seen();
    // Only the last of the three posts reached the server, and its success added no debug line to
    // the one above.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, "ok");
    EXPECT_EQ(g_debugLines.size(), 1u);
}

// Both cases end in the same CURLcode, so connectBusy is the one field that separates them. The
// full backlog takes the whole retry budget, about half a second, while the missing socket fails
// at the first attempt.
TEST_F(CurlPosterTest, AFullBacklogIsABusyServerAndAMissingOneIsNot)
{
    struct Case
    {
        const char* name;
        bool full;
    };
    for (const Case c : {Case {"backlog full", true}, Case {"no socket", false}})
    {
        auto settings = options();
        settings.socketPath = m_socket + ".other";
        // Declared outside the branch so that the listener keeps its backlog full until the post
        // has returned.
        std::unique_ptr<testkit::FullBacklog> listener;
        if (c.full)
        {
            listener = std::make_unique<testkit::FullBacklog>(settings.socketPath);
        }
        auto poster = CurlPoster::open(settings);
        ASSERT_NE(poster, nullptr);
        const auto outcome = poster->post("x", 1);
        EXPECT_EQ(outcome.curlCode, CURLE_COULDNT_CONNECT) << c.name;
        EXPECT_EQ(outcome.connectBusy, c.full) << c.name;
    }
}

// Eight threads call the set-up together. Each adds 1 for a false result, so a total of 0 means
// that the callers that waited were told of success too.
TEST(CurlGlobalInit, ConcurrentCallersAllSucceed)
{
    std::vector<std::thread> threads;
    std::atomic<int> failures {0};
    for (int i = 0; i < 8; ++i)
    {
        threads.emplace_back([&] { failures += !uds_http_client::initCurl(); });
    }
    for (auto& t : threads)
    {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
}
} // namespace
