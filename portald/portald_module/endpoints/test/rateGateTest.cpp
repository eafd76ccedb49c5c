/*
 * Checks the gate that answers 429 once a token bucket is empty: its settings, the wrapping of a
 * handler, the answer, the counters and the log lines. One test drives the bucket and the warning
 * throttle from a single fake clock, so one step moves both. The others use the real clock at one
 * token per second and count on their few calls taking less than that. Log captures are set up
 * before the first refusal, so that its warning is recorded.
 */
#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include <metrics/manager.hpp>
#include <portald/endpoints/rateGate.hpp>

#include "recordingResponder.hpp"

using namespace portald::endpoints::ratelimit;
using portald::http::EndpointRateLimiter;

namespace
{
// The clock it hands out points back to this object, so it must outlive the limiter and the gate;
// tests declare it first. Time moves only through advance().
struct FakeTime
{
    std::atomic<std::int64_t> ns {1'000'000'000'000};

    // Both the limiter's and the warning throttle's.
    portald::common::SteadyClock clock()
    {
        return [this] { return ns.load(); };
    }
    void advance(std::chrono::seconds by) { ns += std::chrono::duration_cast<std::chrono::nanoseconds>(by).count(); }
};
} // namespace

TEST(RateGateSettings, FromTheRecord)
{
    portald_module_config_t record {};
    record.enroll_rate_limit = 7; // ignored: the HTTPS part is not filled
    // While rate_limits_set is 0 the defaults hold, whatever rates the record carries.
    EXPECT_EQ(buildCacertsSettings(record).ratePerSecond, 50);
    EXPECT_EQ(buildCacertsSettings(record).burst, 100);
    EXPECT_EQ(buildEnrollSettings(record).ratePerSecond, 100);
    EXPECT_EQ(buildEnrollSettings(record).burst, 200);
    record.rate_limits_set = 1;
    record.cacerts_rate_limit = 0;
    // The 7 set at the top counts now, and the burst is twice the rate: 2 * 7 = 14.
    EXPECT_EQ(buildEnrollSettings(record).burst, 14);
    // An explicit 0 is kept, as it switches the limiter off, while a negative rate falls back to
    // the default of 50.
    EXPECT_EQ(buildCacertsSettings(record).ratePerSecond, 0);
    record.cacerts_rate_limit = -1;
    EXPECT_EQ(buildCacertsSettings(record).ratePerSecond, 50);
}

TEST(RateGate, WrappedHandlerRunsOnlyWhenAdmitted)
{
    int calls = 0;
    // One token per second with a burst of 2: the first two calls drain the bucket and the third
    // finds it empty.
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
    // Equal target types show that no gate was put around the handler. A missing limiter counts as
    // disabled too.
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
    // With the clock standing still nothing refills, so exactly the burst of 100 passes and call
    // 101 is refused.
    auto limiter = std::make_shared<EndpointRateLimiter>(EndpointRateLimiter::Settings {50, 100}, time.clock());
    const Gate gate(limiter, [] { return portald::http::HttpResponse::json(429, R"({"error":"rate_limited"})"); },
                    rejected, &metrics, "GET /cacerts", time.clock());
    const auto wrapped = [&](auto, std::shared_ptr<endpointstest::RecordingResponder> responder)
    { return gate.admit(*responder); };
    const auto request = std::make_shared<const portald::http::HttpRequest>();
    int admitted = 0;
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
    // At 50 per second a token is back after 0.02 s, but the header carries whole seconds, here 1.
    EXPECT_EQ(responder->header("Retry-After"), "1");
    // Retry-After comes after the headers the refusal answer already had.
    EXPECT_EQ(responder->sent[0].headers.back().first, "Retry-After");
    EXPECT_EQ(rejected->get(), 1U);
    EXPECT_EQ(metrics.responses.status429->get(), 1U);

    const auto first = endpointstest::linesWith(log, "refused a request with 429");
    ASSERT_EQ(first.size(), 1U);
    EXPECT_EQ(first[0].tag, "kelto-manager-portald:endpoints(ratelimit)");
    // rfind from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(first[0].text.rfind("GET /cacerts refused a request with 429 (further refusals are summarised at most "
                                  "once every 90 s)",
                                  0),
              0U);
    // Three more refusals inside the 90 s window are counted without a log line.
    for (int i = 0; i < 3; ++i)
    {
        wrapped(request, std::make_shared<endpointstest::RecordingResponder>());
    }
    EXPECT_TRUE(endpointstest::linesWith(log, "since the previous report").empty());
    // 91 s is past the window, and 91 * 50 = 4550 tokens are capped at the burst of 100.
    time.advance(std::chrono::seconds(91)); // also refills the bucket
    // The first 100 calls are admitted; the last is refused and brings out the summary, which
    // counts it with the three silent ones: 3 + 1 = 4.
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
    // An empty answer function selects the default body, and a null name is logged as nothing, so
    // the line starts at " refused".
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
