// Tests of the endpoint metrics on a metrics manager: status classes, counters and the
// optional histogram, one class per status, a name of another type.
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <metrics/manager.hpp>

#include "portald/endpoint_metrics/endpointHttpMetrics.hpp"

namespace
{
using portald::metrics::classifyStatus;
using portald::metrics::EndpointHttpMetrics;
using portald::metrics::makeEndpointHttpMetrics;
using portald::metrics::StatusClass;

// Exercises the endpoint metrics against a real metrics manager, created anew in each test that
// needs one so that names and totals do not carry over. The tests follow the path of a status: its
// class, the counter registered for that class, and the value the counter holds afterwards. They
// also pin the published names, descriptions and units.
TEST(StatusClassTest, SortsEveryStatusIntoOneClass)
{
    // 199 and 300 sit just outside the success range and 299 is its last member. Common statuses
    // such as 401, 404 and 502 have no class of their own, and 0 and -1 show that numbers which
    // are no HTTP status are accepted too.
    const std::pair<int, StatusClass> cases[] = {
        {200, StatusClass::Success2xx},     {204, StatusClass::Success2xx},        {299, StatusClass::Success2xx},
        {400, StatusClass::BadRequest400},  {403, StatusClass::Forbidden403},      {409, StatusClass::Conflict409},
        {413, StatusClass::PayloadTooLarge413}, {429, StatusClass::TooManyRequests429},
        {500, StatusClass::InternalError500}, {503, StatusClass::Unavailable503}, {100, StatusClass::Other},
        {199, StatusClass::Other},          {300, StatusClass::Other},             {302, StatusClass::Other},
        {401, StatusClass::Other},          {404, StatusClass::Other},             {502, StatusClass::Other},
        {0, StatusClass::Other},            {-1, StatusClass::Other}};
    for (const auto& [status, expected] : cases)
    {
        EXPECT_EQ(classifyStatus(status), expected) << status;
    }
}

TEST(EndpointHttpMetricsTest, RegistersNamedCountersAndTheOptionalHistogram)
{
    kelto::metrics::Manager registry;
    const auto timed = makeEndpointHttpMetrics(registry, "stateless", true, "POST");
    const auto untimed = makeEndpointHttpMetrics(registry, "cacerts", false, "GET");

    for (const char* suffix : {"2xx", "400", "403", "409", "413", "429", "500", "503", "other"})
    {
        EXPECT_TRUE(registry.exists(std::string("portald.http.stateless.responses.") + suffix)) << suffix;
        EXPECT_TRUE(registry.exists(std::string("portald.http.cacerts.responses.") + suffix)) << suffix;
    }
    EXPECT_EQ(registry.getMetadata("portald.http.cacerts.responses.2xx").description,
              "GET /cacerts responses sent with this status");
    EXPECT_EQ(registry.getMetadata("portald.http.cacerts.responses.2xx").unit, "count");
    EXPECT_EQ(registry.getMetadata("portald.http.stateless.latency").description,
              "POST /stateless end-to-end time, request receipt to response delivery");
    EXPECT_EQ(registry.getMetadata("portald.http.stateless.latency").unit, "microseconds");
    EXPECT_TRUE(timed.latency);
    EXPECT_FALSE(untimed.latency);
    EXPECT_FALSE(registry.exists("portald.http.cacerts.latency"));
    // Two endpoints with nine counters each make 18, and the one histogram makes 19.
    EXPECT_EQ(registry.count(), 19U);

    // A second call for the same endpoint must hand back the same metric objects, compared here by
    // pointer, and leave the total at 19; otherwise the counts of one endpoint would be split.
    const auto again = makeEndpointHttpMetrics(registry, "stateless", true, "POST");
    EXPECT_EQ(again.responses.status413, timed.responses.status413);
    EXPECT_EQ(again.latency, timed.latency);
    EXPECT_EQ(registry.count(), 19U);
}

TEST(EndpointHttpMetricsTest, CountsOneClassPerStatus)
{
    kelto::metrics::Manager registry;
    const auto metrics = makeEndpointHttpMetrics(registry, "stats", false, "POST");
    // 204 and 413 go to their own classes, while 404, 401, 302 and 502 all fall into other, hence
    // the 4 below.
    for (int status : {204, 413, 404, 401, 302, 502})
    {
        metrics.countStatus(status);
    }
    EXPECT_EQ(metrics.responses.status2xx->get(), 1U);
    EXPECT_EQ(metrics.responses.status413->get(), 1U);
    EXPECT_EQ(metrics.responses.other->get(), 4U);
    EXPECT_EQ(metrics.responses.status503->get(), 0U);

    // A default bundle holds null pointers, so this call passes simply by returning without
    // touching one.
    EndpointHttpMetrics empty;
    empty.countStatus(200);
}

TEST(EndpointHttpMetricsTest, NameOfAnotherTypeReachesTheCaller)
{
    kelto::metrics::Manager registry;
    // Takes the name of the 409 counter with a histogram. Creation gets through 2xx, 400 and 403,
    // then meets the clash, and the manager's exception must come out of makeEndpointHttpMetrics
    // unchanged.
    registry.getOrCreateHistogram("portald.http.config.responses.409", "taken", "count");
    EXPECT_THROW(makeEndpointHttpMetrics(registry, "config", false, "POST"), std::invalid_argument);
}

} // namespace
