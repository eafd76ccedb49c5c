// Tests of /cacerts over CA snapshots: answers, read failures, throttled lines, the
// rate-limited body.
#include <atomic>
#include <cerrno>

#include <gtest/gtest.h>

#include <metrics/manager.hpp>
#include <portald/endpoints/cacertsEndpoint.hpp>

#include "recordingResponder.hpp"

using namespace portald::endpoints::cacerts;
using portald::http::CaCertificateSnapshot;

namespace
{
// One-certificate snapshot in which only the publication number varies. The leaf verdict,
// matchesActiveLeaf, stays at its default, which the handler answers with 200.
CaCertificateSnapshot withCertificates(std::int64_t publication)
{
    CaCertificateSnapshot snapshot;
    snapshot.pem = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
    snapshot.certificatesCount = 1;
    snapshot.publication = publication;
    snapshot.caSubjects = "CN=Test CA";
    return snapshot;
}

class CacertsTest : public ::testing::Test
{
protected:
    // Builds a new handler on each call but shares the fixture's metrics, hook count and clock, so
    // counters add up over the calls of one test. The handler answers before it returns, which is
    // why callers read responder->sent at once.
    std::shared_ptr<endpointstest::RecordingResponder> ask(const CaCertificateSnapshot& snapshot)
    {
        // The snapshot is captured by value, while the hook and clock lambdas reach the fixture
        // through this, so the handler must not outlive the fixture.
        auto handler = makeHandler([snapshot] { return snapshot; }, m_metrics, &m_http, [this] { ++m_hooks; },
                                   [this] { return m_now.load(); });
        auto responder = std::make_shared<endpointstest::RecordingResponder>();
        handler(std::make_shared<const portald::http::HttpRequest>(), responder);
        return responder;
    }

    // Declared before the two metric sets because their initializers register with it, and members
    // are built in declaration order.
    kelto::metrics::Manager m_registry;
    CacertsMetrics m_metrics {makeCacertsMetrics(m_registry)};
    portald::metrics::EndpointHttpMetrics m_http {
        portald::metrics::makeEndpointHttpMetrics(m_registry, "cacerts", false, "GET")};
    // Test clock in nanoseconds: it starts at 1000 s and moves when a test adds to it.
    std::atomic<std::int64_t> m_now {1'000'000'000'000};
    int m_hooks {0};
};
} // namespace

TEST_F(CacertsTest, Answers)
{
    // The "no PEM" row claims two certificates yet gets 404, so the count alone does not make a
    // snapshot servable. The leaf verdict has three states: unset and true both serve the bundle,
    // and an explicit false turns the same bundle into a 503.
    const struct
    {
        std::string name;
        CaCertificateSnapshot snapshot;
        int status;
        std::string body;
    } rows[] = {
        {"served", withCertificates(7), 200, withCertificates(7).pem},
        {"no PEM", [] { auto s = withCertificates(1); s.pem.clear(); s.certificatesCount = 2; return s; }(), 404,
         R"({"error":"not_found"})"},
        {"empty", CaCertificateSnapshot {}, 404, R"({"error":"not_found"})"},
        {"leaf not judged", [] { auto s = withCertificates(1); return s; }(), 200, withCertificates(1).pem},
        {"leaf chains", [] { auto s = withCertificates(1); s.matchesActiveLeaf = true; return s; }(), 200,
         withCertificates(1).pem},
        {"leaf does not chain", [] { auto s = withCertificates(1); s.matchesActiveLeaf = false; return s; }(), 503,
         R"({"error":"ca_mismatch"})"},
    };
    int hooks = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        const auto responder = ask(row.snapshot);
        // The hook must run exactly once per request, refusals included, so it is compared with a
        // running count rather than checked once at the end.
        EXPECT_EQ(m_hooks, ++hooks);
        // Fatal on failure, since the lines below index sent[0].
        ASSERT_EQ(responder->sent.size(), 1U);
        EXPECT_EQ(responder->sent[0].status, row.status);
        EXPECT_EQ(responder->sent[0].body, row.body);
    }
    // Publication 0 is a real value: the generation header is still sent, as "0", and a negative
    // one keeps its sign.
    const auto served = ask(withCertificates(0));
    ASSERT_EQ(served->sent[0].headers.size(), 2U);
    EXPECT_EQ(served->sent[0].headers[0], (std::pair<std::string, std::string>("Content-Type", "application/x-pem-file")));
    EXPECT_EQ(served->sent[0].headers[1], (std::pair<std::string, std::string>("Kelto-CA-Generation", "0")));
    EXPECT_EQ(ask(withCertificates(-3))->header("Kelto-CA-Generation"), "-3");
    // Five is the three 200 rows of the table plus the two extra calls for publications 0 and -3.
    EXPECT_EQ(m_metrics.served->get(), 5U);
    EXPECT_EQ(m_metrics.notFound->get(), 2U);
    EXPECT_EQ(m_metrics.caMismatch->get(), 1U);
    EXPECT_EQ(m_http.responses.status2xx->get(), 5U);
    // The two 404 answers are counted under other here.
    EXPECT_EQ(m_http.responses.other->get(), 2U);
    EXPECT_EQ(m_http.responses.status503->get(), 1U);
}

TEST_F(CacertsTest, ReadFailuresAndThrottledLines)
{
    endpointstest::LogCapture log;
    CaCertificateSnapshot missing;
    // No PEM was ever loaded, so the answer is 404, and the cause and the run of three failures
    // should show up in the log line.
    missing.lastReadFailure = portald::http::ReadFailureState {{portald::http::ReadCause::CannotOpen, ENOENT}, 3};
    // Null HTTP metrics and an empty hook must both be accepted. One handler answers all three
    // requests, and the tallies below run across them.
    auto handler = makeHandler([missing] { return missing; }, m_metrics, nullptr, {}, [this] { return m_now.load(); });
    const auto request = std::make_shared<const portald::http::HttpRequest>();
    handler(request, std::make_shared<endpointstest::RecordingResponder>());
    // One second later the second 404 writes no line, but it still counts towards the next one.
    m_now += 1'000'000'000;
    handler(request, std::make_shared<endpointstest::RecordingResponder>());
    auto lines = endpointstest::linesWith(log, "GET /cacerts answered 404 to");
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_NE(lines[0].text.find("answered 404 to 1 request(s) so far: the configured CA certificate cannot be opened"),
              std::string::npos);
    EXPECT_NE(lines[0].text.find("(3 consecutive failed read(s))"), std::string::npos) << lines[0].text;
    EXPECT_EQ(lines[0].tag, "kelto-manager-portald:endpoints(cacerts)");
    // The clock now stands 91 s after the first line (1 + 90). The next line covers the silent
    // second request and this third one, hence "2 request(s) in the last 91 s".
    m_now += 90'000'000'000;
    handler(request, std::make_shared<endpointstest::RecordingResponder>());
    lines = endpointstest::linesWith(log, "GET /cacerts answered 404 to");
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_NE(lines[1].text.find("answered 404 to 2 request(s) in the last 91 s"), std::string::npos) << lines[1].text;

    // A bundle read before keeps being served, with the stale warning.
    auto stale = withCertificates(4);
    stale.lastReadFailure = portald::http::ReadFailureState {{portald::http::ReadCause::CannotRead, EIO}, 1};
    const auto responder = ask(stale);
    // A read failure alone does not withdraw a bundle that is still held; the 503 is for a leaf
    // that does not chain.
    EXPECT_EQ(responder->sent[0].status, 200);
    EXPECT_EQ(endpointstest::linesWith(log, "from the last good read").size(), 1U);

    // Without a snapshot function: 404 and the "no usable certificate" line.
    auto bare = makeHandler({}, m_metrics, nullptr, {});
    auto answer = std::make_shared<endpointstest::RecordingResponder>();
    bare(request, answer);
    EXPECT_EQ(answer->sent[0].status, 404);
    // The earlier 404 lines named an unreadable file instead, so this text appears once in the
    // whole capture.
    EXPECT_EQ(endpointstest::linesWith(log, "carries no usable certificate").size(), 1U);
}

TEST(CacertsRateLimitedResponse, Body)
{
    // The 429 answer is built without a handler or a snapshot, so it can be checked on its own.
    const auto response = rateLimitedResponse();
    EXPECT_EQ(response.status, 429);
    EXPECT_EQ(response.body, R"({"error":"rate_limited"})");
    ASSERT_EQ(response.headers.size(), 1U);
}
