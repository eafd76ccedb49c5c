// Tests of ScanVdHandlerImpl against a stand-in scanner on a manual clock: agent zero,
// an unreached scanner, answers, throttled warnings, read time-outs, the budget.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <metrics/manager.hpp>

#include "logCapture.hpp"
#include "portald/scanvd/scanVdHandlerImpl.hpp"
#include "portald/testsupport/scriptedUdsPeer.hpp"
#include "portald/testsupport/temporaryDirectory.hpp"
#include "portald/testsupport/fakeUdsPeer.hpp"
#include "portald/control/vdClient.hpp"

namespace
{
using namespace std::chrono_literals;
using portald::endpoints::scanvd::ScanVdResponse;
using portald::scanvd::makeScanVdMetrics;
using portald::scanvd::ScanVdHandlerImpl;
using Outcome = ScanVdResponse::Outcome;

// Test time in nanoseconds, moved by hand.
struct ManualClock
{
    // Shared, so the clocks already handed to a client or a handler see every later advance.
    std::shared_ptr<std::atomic<int64_t>> now = std::make_shared<std::atomic<int64_t>>(1'000'000'000);
    portald::common::SteadyClock clock() const
    {
        // Captures the pointer by value, so the returned clock stays valid even after this
        // ManualClock is gone.
        return [now = now] { return now->load(); };
    }
    void advance(std::chrono::seconds by) const { now->fetch_add(std::chrono::nanoseconds(by).count()); }
};

using portald::testsupport::FakeUdsAnswer;
using portald::testsupport::FakeUdsPeer;

// The scanner's two routes; on two sockets, since the feed client and the
// handler each take their own path.
class Scanner
{
public:
    // Starts at feed offset 0 and accepts every scan, so a test scripts only what it wants to
    // differ.
    Scanner(const std::string& offsetSocket, const std::string& scanSocket)
        : m_offset(offsetSocket, kelto::uds_http::Method::GET, "/vulnerability-detector/offset", feedAnswer(0))
        , m_scan(scanSocket, kelto::uds_http::Method::POST, "/vulnerability-detector/scan",
                 [](const auto&) { return FakeUdsAnswer {200, "{}"}; })
    {
    }

    // Changes what the next offset query gets. A client that still holds a cached offset does not
    // notice until its cache expires.
    void setFeed(uint64_t offset) { m_offset.setScript(feedAnswer(offset)); }
    void setScanAnswer(int status, std::string body)
    {
        m_scan.setScript([=](const auto&) { return FakeUdsAnswer {status, body}; });
    }
    std::size_t offsetQueries() const { return m_offset.requests().size(); }
    std::size_t scanRequests() const { return m_scan.requests().size(); }
    std::string lastScanBody() const
    {
        // An empty string stands for no scan request at all, which keeps back() off an empty list.
        const auto requests = m_scan.requests();
        return requests.empty() ? std::string {} : requests.back().body;
    }

private:
    static FakeUdsPeer::Script feedAnswer(uint64_t offset)
    {
        // The offset is captured by value because the script runs long after this call. Offset 42
        // gives {"offset":42,"enabled":true}.
        return [offset](const auto&)
        { return FakeUdsAnswer {200, "{\"offset\":" + std::to_string(offset) + ",\"enabled\":true}"}; };
    }

    FakeUdsPeer m_offset;
    FakeUdsPeer m_scan;
};

class ScanVdHandlerTest : public ::testing::Test
{
protected:
    // Both socket paths are built from m_directory, which must therefore stay declared ahead of
    // them.
    ScanVdHandlerTest()
        : m_offsetSocket(m_directory / "vd-offset.sock")
        , m_socket(m_directory / "vd-http.sock")
    {
    }

    std::unique_ptr<ScanVdHandlerImpl> handler(long readTimeout = 2, long writeTimeout = 2)
    {
        using std::chrono::milliseconds;
        // Every call makes a new client with nothing cached. An earlier handler keeps its own
        // client alive through its shared pointer.
        m_vdClient = std::make_shared<portald::common::VdClient>(
            m_offsetSocket, milliseconds(30000), milliseconds(5000), m_clock.clock());
        // The handler and its client share the manual clock, so one advance moves both the warning
        // throttle and the offset cache.
        return std::make_unique<ScanVdHandlerImpl>(m_vdClient, m_metrics, m_socket, readTimeout, writeTimeout,
                                                   m_clock.clock());
    }


    // Turns the callback into a return value and checks on every use that the completion ran
    // exactly once.
    static ScanVdResponse scan(ScanVdHandlerImpl& h, uint32_t agent, uint64_t offset)
    {
        std::optional<ScanVdResponse> answer;
        int calls = 0;
        // The lambda refers to locals of this function, which works only because the completion
        // runs before handleVdScan returns. The response is copied, since the reference need not
        // outlive the callback.
        h.handleVdScan(agent,
                       offset,
                       [&](const ScanVdResponse& r)
                       {
                           ++calls;
                           answer = r;
                       });
        EXPECT_EQ(calls, 1);
        return answer.value_or(ScanVdResponse {});
    }

    portald::http::test::LogCapture m_log;
    portald::testsupport::TemporaryDirectory m_directory {"scanvd"};
    const std::string m_offsetSocket;
    const std::string m_socket;
    ManualClock m_clock;
    kelto::metrics::Manager m_registry;
    // Built from m_registry, so it must stay declared after it. Handlers refer to this member and
    // are locals of the test bodies, which end before the fixture does.
    portald::scanvd::ScanVdMetrics m_metrics = makeScanVdMetrics(m_registry);
    std::shared_ptr<portald::common::VdClient> m_vdClient;
};

TEST_F(ScanVdHandlerTest, AgentZeroIsRefusedWithoutAskingAnyone)
{
    // The scanner is running on purpose: zero recorded requests then show that the handler did not
    // ask, not that nobody was listening.
    Scanner scanner(m_offsetSocket, m_socket);
    auto h = handler();

    const auto answer = scan(*h, 0, 0);

    EXPECT_EQ(answer.outcome, Outcome::InvalidAgent);
    EXPECT_EQ(m_metrics.requests->get(), 1U);
    EXPECT_EQ(m_metrics.invalidAgent->get(), 1U);
    EXPECT_EQ(m_log.containing("VD scan request rejected: invalid agent ID (0)").size(), 1U);
    EXPECT_EQ(scanner.offsetQueries(), 0U);
    EXPECT_EQ(scanner.scanRequests(), 0U);
}

TEST_F(ScanVdHandlerTest, UnreachedScannerReportsOffsetZero)
{
    // No scanner listens on either socket, so the client's offset reads 0.
    auto h = handler();

    // Offset 0 matches that reading, so the handler goes on to post the scan, and it is the post
    // that fails.
    const auto atZero = scan(*h, 7, 0);
    EXPECT_EQ(atZero.outcome, Outcome::Unavailable);
    EXPECT_EQ(atZero.error, "vd_unreachable");

    // Offset 5 differs from 0 and is answered before any post. That is why vdError stays at 1
    // below.
    const auto atFive = scan(*h, 7, 5);
    EXPECT_EQ(atFive.outcome, Outcome::VersionMismatch);
    EXPECT_EQ(atFive.currentVersion, 0U);
    EXPECT_EQ(m_metrics.versionMismatch->get(), 1U);
    EXPECT_EQ(m_metrics.vdError->get(), 1U);
}

// One scanner answer with what the handler must make of it. The counter is the one expected to
// move besides the request total, and warns tells whether the throttled warning must appear.
struct AnswerCase
{
    const char* name;
    int status;
    std::string body;
    Outcome outcome;
    std::string error;
    const char* counter;
    bool warns;
};

class ScanVdAnswerTest
    : public ScanVdHandlerTest
    , public ::testing::WithParamInterface<AnswerCase>
{
};

TEST_P(ScanVdAnswerTest, ScannerAnswerIsReadAndCounted)
{
    const auto& param = GetParam();
    Scanner scanner(m_offsetSocket, m_socket);
    scanner.setFeed(42);
    scanner.setScanAnswer(param.status, param.body);
    auto h = handler();

    // The requested offset equals the scripted feed, so every case gets past the version check and
    // reaches the scan route.
    const auto answer = scan(*h, 7, 42);

    EXPECT_EQ(answer.outcome, param.outcome);
    EXPECT_EQ(answer.error, param.error);
    EXPECT_EQ(answer.currentVersion, 42U);
    EXPECT_EQ(scanner.lastScanBody(), R"({"agent_id":"007"})");
    // Walks all registered counters rather than just the expected one, so an answer counted twice
    // or under the wrong name fails too.
    for (const auto& name : m_registry.getAllNames())
    {
        const bool expected = name == param.counter || name == "portald.scanvd.requests.total";
        // The registry hands out a general metric pointer. The cast holds because
        // makeScanVdMetrics registers nothing but counters here.
        EXPECT_EQ(std::static_pointer_cast<kelto::metrics::ICounter>(m_registry.get(name))->get(), expected ? 1U : 0U)
            << name;
    }
    const auto warnings = m_log.containing("VD did not queue them");
    EXPECT_EQ(warnings.size(), param.warns ? 1U : 0U);
    if (param.warns)
    {
        // The first report of a fresh throttle has no earlier one to measure from, hence "so far"
        // instead of a number of seconds.
        EXPECT_NE(warnings[0].find("Answered 1 scan request(s) with 503 so far: VD did not queue them (last: "
                                   + param.error + ")"),
                  std::string::npos)
            << warnings[0];
    }
}

// The cases cover each branch of the reason handling. A body that is not JSON and an "error" of 5
// both end as "vd_error", while an unknown code such as "busy_elsewhere" is passed on as it is,
// even with status 409. The last argument names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Answers,
    ScanVdAnswerTest,
    ::testing::Values(
        AnswerCase {"AcceptedWhateverTheBody", 200, R"({"error":"ignored"})", Outcome::Accepted, "",
                    "portald.scanvd.accepted", false},
        AnswerCase {"QueueFull", 503, R"({"error":"scan_queue_full"})", Outcome::Unavailable, "scan_queue_full",
                    "portald.scanvd.queue_full", false},
        AnswerCase {"IndexerUnavailable", 503, R"({"error":"indexer_unavailable"})", Outcome::Unavailable,
                    "indexer_unavailable", "portald.scanvd.indexer_unavailable", false},
        AnswerCase {"NotInitialized", 503, R"({"error":"vd_not_initialized"})", Outcome::Unavailable,
                    "vd_not_initialized", "portald.scanvd.vd_error", false},
        AnswerCase {"NotJson", 500, "no json here", Outcome::Unavailable, "vd_error", "portald.scanvd.vd_error", true},
        AnswerCase {"ErrorNotAString", 503, R"({"error":5})", Outcome::Unavailable, "vd_error",
                    "portald.scanvd.vd_error", true},
        AnswerCase {"OtherCode", 409, R"({"error":"busy_elsewhere"})", Outcome::Unavailable, "busy_elsewhere",
                    "portald.scanvd.vd_error", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScanVdHandlerTest, FailureWarningIsThrottledOnTheHandlerClock)
{
    Scanner scanner(m_offsetSocket, m_socket);
    // "down" is not JSON, so the reason is "vd_error", one of those that go through the throttle.
    scanner.setScanAnswer(500, "down");
    auto h = handler();
    // The first failure warns at once and the next two are only recorded, as the manual clock
    // stands still.
    for (int i = 0; i < 3; ++i)
    {
        scan(*h, 7, 0);
    }
    EXPECT_EQ(m_log.containing("VD did not queue them").size(), 1U);

    // Lets the throttle report again without waiting. It also outdates the cached offset, but the
    // feed is still 0, so the fourth scan matches as before. Its warning counts 3: the two held
    // back and itself.
    m_clock.advance(90s);
    scan(*h, 7, 0);
    const auto warnings = m_log.containing("VD did not queue them");
    ASSERT_EQ(warnings.size(), 2U);
    EXPECT_NE(warnings[1].find("Answered 3 scan request(s) with 503 in the last 90 s"), std::string::npos);
}

TEST_F(ScanVdHandlerTest, SilentScannerEndsAtTheReadTimeout)
{
    // Only the scan socket has a peer. The offset socket has none, so the current offset reads 0
    // and the request below, at offset 0, reaches the silent peer.
    portald::testsupport::ScriptedUdsPeer peer(m_socket, {true, {}, true});
    auto h = handler(1, 1);
    // Real time is measured, because the socket timeouts do not follow the manual clock. The limit
    // of 3 s leaves room above the 1 s read timeout.
    const auto began = std::chrono::steady_clock::now();

    const auto answer = scan(*h, 7, 0);

    EXPECT_EQ(answer.error, "vd_unreachable");
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
}

TEST_F(ScanVdHandlerTest, BudgetIsBothTimeoutsAndTwoSeconds)
{
    // Both values fall back to 5 s: 5 + 5 + 2 = 12 s. The next line keeps its positive values: 10
    // + 20 + 2 = 32 s.
    EXPECT_EQ(handler(0, -1)->getBudgetMs(), 12000);
    EXPECT_EQ(handler(10, 20)->getBudgetMs(), 32000);
}

TEST_F(ScanVdHandlerTest, LaggingOffsetIsAnsweredFromTheCacheUntilItExpires)
{
    Scanner scanner(m_offsetSocket, m_socket);
    scanner.setFeed(42);
    auto h = handler();
    EXPECT_EQ(scan(*h, 7, 42).outcome, Outcome::Accepted);

    scanner.setFeed(43);
    // The scanner is already at 43, but the client still holds 42 from the first scan. The newer
    // offset is refused and no second query is made.
    const auto cached = scan(*h, 7, 43);
    EXPECT_EQ(cached.outcome, Outcome::VersionMismatch);
    EXPECT_EQ(cached.currentVersion, 42U);
    EXPECT_EQ(scanner.offsetQueries(), 1U);

    // Just past the 30 s the fixture gives its client, so the next scan queries again and finds
    // 43.
    m_clock.advance(31s);
    EXPECT_EQ(scan(*h, 7, 43).outcome, Outcome::Accepted);
    EXPECT_EQ(scanner.offsetQueries(), 2U);
    // Two posts for three calls: the mismatch in the middle never reached the scan route.
    EXPECT_EQ(scanner.scanRequests(), 2U);
}

TEST(ScanVdMetricsTest, SevenCountersOnce)
{
    kelto::metrics::Manager registry;
    const auto first = makeScanVdMetrics(registry);
    const auto second = makeScanVdMetrics(registry);
    // Compares the pointers, so both sets must hold the very same counter, not two that happen to
    // be equal.
    EXPECT_EQ(first.vdError, second.vdError);
    EXPECT_EQ(registry.count(), 7U);
    EXPECT_EQ(registry.getMetadata("portald.scanvd.invalid_agent").description,
              "400 rejections: agentId 0 reached the handler");
}

} // namespace
