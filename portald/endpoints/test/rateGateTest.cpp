// Tests of the rate gates on a fake clock: settings, admission, refusals and warnings,
// each source's part of the node's rate.
#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <metrics/manager.hpp>
#include <portald/endpoints/rateGate.hpp>
#include <portald/endpoints/sourceRateParts.hpp>

#include "recordingResponder.hpp"

using namespace portald::endpoints::ratelimit;
using portald::http::EndpointRateLimiter;

namespace
{
// Checks how the rate gates admit, refuse and report, and how SourceRateParts divides a node's
// rate among sources. The gate tests drain a limiter of known burst, then compare the recorded
// answers, the counters and the captured log lines. Where refills or repeated warnings matter, the
// limiter, the gate and the per-source parts all read one FakeTime, so tokens return and a new
// report falls due when the test advances it.
struct FakeTime
{
    std::atomic<std::int64_t> ns {1'000'000'000'000};

    // Both the limiter's and the warning throttle's.
    portald::common::SteadyClock clock()
    {
        // The lambda keeps a bare pointer to this object, so a FakeTime must outlive each limiter,
        // gate or parts object that reads its clock.
        return [this] { return ns.load(); };
    }
    void advance(std::chrono::seconds by) { ns += std::chrono::duration_cast<std::chrono::nanoseconds>(by).count(); }
};
} // namespace

TEST(RateGateSettings, FromTheRecord)
{
    // With rate_limits_set at 0 both builders use their defaults, 50 and 100 a second, and a burst
    // of twice the rate.
    portald_module_config_t record {};
    record.enroll_rate_limit = 7; // ignored: the HTTPS part is not filled
    EXPECT_EQ(buildCacertsSettings(record).ratePerSecond, 50);
    EXPECT_EQ(buildCacertsSettings(record).burst, 100);
    EXPECT_EQ(buildEnrollSettings(record).ratePerSecond, 100);
    EXPECT_EQ(buildEnrollSettings(record).burst, 200);
    // From here the record's own values count: 7 gives a burst of 2 x 7 = 14, a rate of 0 stays 0,
    // and -1 goes back to the default of 50.
    record.rate_limits_set = 1;
    record.cacerts_rate_limit = 0;
    EXPECT_EQ(buildEnrollSettings(record).burst, 14);
    EXPECT_EQ(buildCacertsSettings(record).ratePerSecond, 0);
    record.cacerts_rate_limit = -1;
    EXPECT_EQ(buildCacertsSettings(record).ratePerSecond, 50);
}

TEST(RateGate, WrappedHandlerRunsOnlyWhenAdmitted)
{
    int calls = 0;
    // One request a second with a burst of two: the bucket starts full, so the third call is
    // refused. No fake clock is passed, so the count of 2 holds while the loop ends before a token
    // returns.
    auto limiter = std::make_shared<EndpointRateLimiter>(EndpointRateLimiter::Settings {1, 2});
    auto wrapped = wrap([&](auto, auto) { ++calls; }, limiter, {}, nullptr, nullptr, "GET /cacerts");
    endpointstest::LogCapture log;
    for (int i = 0; i < 3; ++i)
    {
        wrapped(std::make_shared<const portald::http::HttpRequest>(), std::make_shared<endpointstest::RecordingResponder>());
    }
    EXPECT_EQ(calls, 2);
}

TEST(RateGate, DisabledGateIsTheHandlerItself)
{
    int calls = 0;
    portald::http::RouteHandler handler = [&](auto, auto) { ++calls; };
    auto limiter = std::make_shared<EndpointRateLimiter>(EndpointRateLimiter::Settings {0, 0});
    auto wrapped = wrap(handler, limiter, {}, nullptr, nullptr, "GET /cacerts");
    // std::function cannot compare two targets, so their types are compared: at a rate of 0 the
    // result still holds the handler's own lambda type, not a wrapper's.
    EXPECT_EQ(wrapped.target_type(), handler.target_type());
    EXPECT_FALSE(Gate(nullptr, {}, nullptr, nullptr, "x").enabled());
}

TEST(RateGate, RefusalAnswerCountsAndWarnings)
{
    FakeTime time;
    endpointstest::LogCapture log;
    kelto::metrics::Manager registry;
    const auto metrics = portald::metrics::makeEndpointHttpMetrics(registry, "cacerts", false, "GET");
    const auto rejected = registry.getOrCreateCounter("portald.cacerts.rate_limited", "", "count");
    auto limiter = std::make_shared<EndpointRateLimiter>(EndpointRateLimiter::Settings {50, 100}, time.clock());
    const Gate gate(limiter, [] { return portald::http::HttpResponse::json(429, R"({"error":"rate_limited"})"); },
                    rejected, &metrics, "GET /cacerts", time.clock());
    const auto wrapped = [&](auto, std::shared_ptr<endpointstest::RecordingResponder> responder)
    { return gate.admit(*responder); };
    const auto request = std::make_shared<const portald::http::HttpRequest>();
    int admitted = 0;
    // The clock stands still, so nothing refills and exactly the burst of 100 passes.
    for (int i = 0; i < 100; ++i)
    {
        admitted += wrapped(request, std::make_shared<endpointstest::RecordingResponder>()) ? 1 : 0;
    }
    EXPECT_EQ(admitted, 100);
    auto responder = std::make_shared<endpointstest::RecordingResponder>();
    EXPECT_FALSE(wrapped(request, responder));
    ASSERT_EQ(responder->sent.size(), 1U);
    EXPECT_EQ(responder->sent[0].status, 429);
    EXPECT_EQ(responder->sent[0].body, R"({"error":"rate_limited"})");
    // At 50 a second a token is back after 20 ms; the header carries whole seconds, so this
    // becomes 1.
    EXPECT_EQ(responder->header("Retry-After"), "1");
    EXPECT_EQ(responder->sent[0].headers.back().first, "Retry-After");
    EXPECT_EQ(rejected->get(), 1U);
    EXPECT_EQ(metrics.responses.status429->get(), 1U);

    const auto first = endpointstest::linesWith(log, "refused a request with 429");
    ASSERT_EQ(first.size(), 1U);
    EXPECT_EQ(first[0].tag, "kelto-manager-portald:endpoints(ratelimit)");
    // rfind from position 0 matches at the start of the text or not at all, which leaves whatever
    // follows the quoted part free.
    EXPECT_EQ(first[0].text.rfind("GET /cacerts refused a request with 429 (further refusals are summarised at most "
                                  "once every 90 s)",
                                  0),
              0U);
    // Refusals within the 90 s after a warning are counted but not logged.
    for (int i = 0; i < 3; ++i)
    {
        wrapped(request, std::make_shared<endpointstest::RecordingResponder>());
    }
    EXPECT_TRUE(endpointstest::linesWith(log, "since the previous report").empty());
    time.advance(std::chrono::seconds(91)); // also refills the bucket
    // The refilled bucket holds 100 again, so the 101st request is refused and brings the summary:
    // three silent refusals plus this one make 4.
    for (int i = 0; i < 101; ++i)
    {
        wrapped(request, std::make_shared<endpointstest::RecordingResponder>());
    }
    const auto summary = endpointstest::linesWith(log, "since the previous report");
    ASSERT_EQ(summary.size(), 1U);
    EXPECT_NE(summary[0].text.find("GET /cacerts refused 4 request(s) with 429 since the previous report 91 s ago"),
              std::string::npos)
        << summary[0].text;
}

TEST(RateGate, DefaultRefusalBody)
{
    auto limiter = std::make_shared<EndpointRateLimiter>(EndpointRateLimiter::Settings {1, 1});
    // The answer builder, both metrics and the name may be left out: the default body is sent, and
    // the log line then begins with the space before "refused".
    const Gate gate(limiter, {}, nullptr, nullptr, nullptr);
    endpointstest::LogCapture log;
    endpointstest::RecordingResponder responder;
    EXPECT_TRUE(gate.admit(responder));
    EXPECT_FALSE(gate.admit(responder));
    ASSERT_EQ(responder.sent.size(), 1U);
    EXPECT_EQ(responder.sent[0].body, R"({"error":"too_many_requests"})");
    EXPECT_EQ(responder.header("Content-Type"), "application/json");
    EXPECT_EQ(responder.header("Retry-After"), "1");
    ASSERT_EQ(endpointstest::linesWith(log, " refused a request").size(), 1U);
    EXPECT_EQ(endpointstest::linesWith(log, " refused a request")[0].text.rfind(" refused", 0), 0U);
}

// A source takes at most its part of the node's rate and burst; the node's
// bucket still bounds all sources together, and a refused request takes none of it.
TEST(RateGate, EachSourceTakesAtMostItsPart)
{
    FakeTime time;
    endpointstest::LogCapture log;
    kelto::metrics::Manager registry;
    const auto rejected = registry.getOrCreateCounter("portald.enroll.rate_limited", "", "count");
    // An eighth of this gives each source 12.5 requests a second and a burst of 25.
    const EndpointRateLimiter::Settings node {100, 200};
    auto parts = std::make_shared<SourceRateParts>(node, 8, time.clock());
    const Gate gate(std::make_shared<EndpointRateLimiter>(node, time.clock()), {}, rejected, nullptr, "POST /enroll",
                    time.clock(), parts);
    // Returns how many of the requests passed. A refusal must look the same whether the source's
    // part or the node's bucket caused it.
    const auto admitted = [&](const std::string& source, int asked)
    {
        int through = 0;
        for (int i = 0; i < asked; ++i)
        {
            endpointstest::RecordingResponder responder;
            if (gate.admit(responder, source))
            {
                ++through;
            }
            else
            {
                EXPECT_EQ(responder.sent.at(0).status, 429);
                EXPECT_EQ(responder.header("Retry-After"), "1");
            }
        }
        return through;
    };
    EXPECT_EQ(admitted("192.0.2.1", 400), 25);
    EXPECT_EQ(rejected->get(), 375U);
    const auto warning = endpointstest::linesWith(log, "from sources past their part");
    ASSERT_EQ(warning.size(), 1U);
    EXPECT_NE(warning[0].text.find("(latest from 192.0.2.1): one source may take at most 1/8 of it"),
              std::string::npos)
        << warning[0].text;
    // The refusals took nothing from the node: seven more sources get their whole part, the
    // node's burst then being spent, and the next source gets nothing.
    int others = 0;
    for (int i = 2; i <= 8; ++i)
    {
        others += admitted("192.0.2." + std::to_string(i), 30);
    }
    EXPECT_EQ(others, 7 * 25);
    // This source's own part is full, but the node's bucket is empty. The five refused requests
    // still come off its part.
    EXPECT_EQ(admitted("192.0.2.9", 5), 0);
    time.advance(std::chrono::seconds(1));
    // One second earns the source 12.5 tokens, enough for 12 whole requests; the node regained 100
    // and does not limit it.
    EXPECT_EQ(admitted("192.0.2.1", 40), 12);
    // Sources whose part has refilled are forgotten: the last one had taken 5 of its 25.
    EXPECT_EQ(parts->sources(), 8U);
    // Three more seconds bring 37.5 tokens, more than a part holds, so each source is full again
    // and forgotten; the next request brings back its own.
    time.advance(std::chrono::seconds(3));
    EXPECT_EQ(admitted("192.0.2.1", 1), 1);
    EXPECT_EQ(parts->sources(), 1U);
}

TEST(SourceRateParts, PartOfTheNodeSettings)
{
    const struct
    {
        EndpointRateLimiter::Settings node;
        unsigned divisor;
        bool enabled;
        // The node's burst over the divisor, but at least 1: 200 / 8 = 25, while 2 / 8 is raised
        // to 1.
        int burst;
        // Seconds until a part earns one request, rounded up: 1 / 8 a second needs 8 s, 4 / 8
        // needs 2 s, and 100 / 8 needs 0.08 s, given as 1.
        int retryAfter;
    } rows[] = {
        {{100, 200}, 8, true, 25, 1},
        // Never less than one request at a time.
        {{1, 2}, 8, true, 1, 8},
        {{4, 8}, 8, true, 1, 2},
        {{0, 0}, 8, false, 1, 1},
    };
    for (const auto& row : rows)
    {
        // This time never moves, so exactly the burst passes; a disabled row lets all 100 through.
        std::int64_t now = 1'000'000'000;
        SourceRateParts parts(row.node, row.divisor, [&] { return now; });
        EXPECT_EQ(parts.enabled(), row.enabled);
        EXPECT_EQ(parts.retryAfterSeconds(), row.retryAfter) << row.node.ratePerSecond;
        int through = 0;
        for (int i = 0; i < 100; ++i)
        {
            through += parts.allow("198.51.100.1") ? 1 : 0;
        }
        EXPECT_EQ(through, row.enabled ? row.burst : 100) << row.node.ratePerSecond;
    }
}

// 64 addresses of one IPv6 /64 are one source, as one host holds them all; another /64 is another source.
TEST(SourceRateParts, AllAddressesOfOneSlash64AreOneSource)
{
    std::int64_t now = 1'000'000'000;
    SourceRateParts parts({100, 200}, 8, [&] { return now; });
    int through = 0;
    for (int i = 1; i <= 64; ++i)
    {
        // The number becomes the last group of the address, so the first 64 bits stay equal.
        through += parts.allow("2001:db8::" + std::to_string(i)) ? 1 : 0;
    }
    EXPECT_EQ(through, 25);
    EXPECT_TRUE(parts.allow("2001:db8:0:1::1"));
}
