// Tests of the server's parts: report windows, configuration normalised, route lookup,
// response heads and phrases, I/O thread counts from cgroup quotas.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ioThreads.hpp"
#include "reportWindow.hpp"
#include "responseWriter.hpp"
#include "serverState.hpp"
#include "testSupport.hpp"

using namespace kelto::uds_http;

namespace
{
// Repeats the value from serverFixture.hpp, which is not included here.
constexpr int WARNING = 2;
// Nanoseconds in one second, the unit of the times passed to `record`.
constexpr int64_t SECOND = 1'000'000'000;
} // namespace

// Times are passed in by the test, so windows of many seconds are checked without sleeping.
TEST(ReportWindow, FirstAtOnceThenOncePerWindowWithTheCount)
{
    ReportWindow window;
    const int64_t t0 = 1000 * SECOND;
    auto first = window.record(t0);
    EXPECT_TRUE(first.report);
    EXPECT_EQ(first.count, 1U);
    EXPECT_EQ(first.windowText(), "so far");
    for (int i = 0; i < 4; ++i)
    {
        // These four events are counted silently and show up in the next report.
        EXPECT_FALSE(window.record(t0 + SECOND / 2).report);
    }
    auto next = window.record(t0 + 100 * SECOND);
    EXPECT_TRUE(next.report);
    // Four suppressed events plus the one that triggers the report make 5. The text gives the 100
    // seconds since the previous report.
    EXPECT_EQ(next.count, 5U);
    EXPECT_EQ(next.windowText(), "in the last 100 s");
    // The window restarts at the last report, at 100 s. At 189 s just 89 seconds have passed and
    // the event is held back; at 190 s the 90 seconds are full, and the report counts both events.
    EXPECT_FALSE(window.record(t0 + 189 * SECOND).report);
    EXPECT_EQ(window.record(t0 + 190 * SECOND).count, 2U);
}

TEST(ServerConfig, NormalisationDerivesClampsAndRaises)
{
    udstest::LogCapture::install();
    struct Case
    {
        const char* name;
        uint64_t maxConnections, reserved, maxInflight, maxBody;
        uint64_t wantReserved, wantDataSessions, wantInflight, wantBody;
        // Text expected in exactly one warning, or null where normalising must log no warning.
        const char* warning;
    };
    // With the defaults, data sessions get 1024 - 64 = 960 and the body cap becomes the budget
    // less the overhead, 268435456 - 282624 = 268152832. The reserve may be a quarter of the
    // connections: 64 / 4 = 16, while 3 / 4 rounds down to 0 without a warning. Too small a budget
    // is raised to overhead plus body: 282624 + 1048576 = 1331200, or 282624 + 4096 = 286720. A
    // budget of 0 stays off, and a sum that would overflow ends at UNSET.
    const Case cases[] = {
        {"defaults", 1024, 64, 268435456, UNSET, 64, 960, 268435456, 268152832, nullptr},
        {"reserved clamped", 64, 64, 268435456, UNSET, 16, 48, 268435456, 268152832,
         "reserved control connections (64) exceed a quarter of the 64-connection cap; clamping to 16."},
        {"tiny cap", 3, 64, 268435456, UNSET, 0, 3, 268435456, 268152832, nullptr},
        {"budget below overhead", 1024, 64, 1000, UNSET, 64, 960, 1331200, 1048576,
         "The in-flight byte budget (1000) cannot fit one request's fixed overhead (282624) plus a minimal body"},
        {"budget below one request", 1024, 64, 5000, 4096, 64, 960, 286720, 4096,
         "The in-flight byte budget (5000) is below one maximum-size request (286720); raising it"},
        {"no budget", 1024, 64, 0, UNSET, 64, 960, 0, UNSET, nullptr},
        {"huge body cap saturates", 1024, 64, 5000, UNSET - 1, 64, 960, UNSET, UNSET - 1, "is below one maximum-size"},
    };
    for (const auto& c : cases)
    {
        udstest::LogCapture::clear();
        UdsHttpServerConfig config;
        config.maxConnections = c.maxConnections;
        config.reservedControlConnections = c.reserved;
        config.maxInflightBytes = c.maxInflight;
        config.maxBodySize = c.maxBody;
        // The configuration is changed in place, while the return value is the fixed overhead of
        // one request, which none of the settings varied here affects.
        EXPECT_EQ(normaliseConfig(config, Log::LogFn {"t"}), 282624U) << c.name;
        EXPECT_EQ(config.reservedControlConnections, c.wantReserved) << c.name;
        EXPECT_EQ(config.dataClass.maxSessions, c.wantDataSessions) << c.name;
        EXPECT_EQ(config.maxInflightBytes, c.wantInflight) << c.name;
        EXPECT_EQ(config.maxBodySize, c.wantBody) << c.name;
        if (c.warning != nullptr)
        {
            EXPECT_EQ(udstest::LogCapture::count(WARNING, c.warning), 1U) << c.name << udstest::LogCapture::all();
        }
        else
        {
            EXPECT_EQ(udstest::LogCapture::count(WARNING, ""), 0U) << c.name << udstest::LogCapture::all();
        }
    }
}

TEST(RouteLookup, ExactPathBeforeTheQueryAndFirstRegisteredWins)
{
    // The third entry repeats the first so that the lookup has a duplicate to choose from. Results
    // point into this vector, so it must not grow once lookups begin.
    std::vector<RouteEntry> routes;
    routes.push_back({Method::GET, "/v1/tasks", nullptr, {}, nullptr});
    routes.push_back({Method::POST, "/v1/tasks", nullptr, {}, nullptr});
    routes.push_back({Method::GET, "/v1/tasks", nullptr, {}, nullptr});

    EXPECT_EQ(findRoute(routes, "/v1/tasks", true, Method::GET).route, &routes[0]);
    EXPECT_EQ(findRoute(routes, "/v1/tasks?limit=5", true, Method::POST).route, &routes[1]);
    // A trailing slash, a different letter case and a mere prefix are all different paths.
    for (const auto* target : {"/v1/tasks/", "/V1/tasks", "/v1/task"})
    {
        const auto miss = findRoute(routes, target, true, Method::GET);
        EXPECT_EQ(miss.route, nullptr) << target;
        EXPECT_FALSE(miss.pathKnown) << target;
    }
    // The parser reports HEAD as GET with the supported flag off. The flag has to win over the
    // method here, or a HEAD request would be given the GET route.
    const auto head = findRoute(routes, "/v1/tasks", false, Method::GET);
    EXPECT_EQ(head.route, nullptr);
    EXPECT_TRUE(head.pathKnown);
    // Lists the methods of every entry on the path in registration order, with the duplicate kept.
    EXPECT_EQ(head.allowed, (std::vector<Method> {Method::GET, Method::POST, Method::GET}));
    const auto put = findRoute(routes, "/v1/tasks", true, Method::PUT);
    EXPECT_EQ(put.route, nullptr);
    EXPECT_TRUE(put.pathKnown);
}

TEST(ResponseWriter, HeadBytesInOrder)
{
    auto response = HttpResponse::json(200, "{}");
    response.headers.emplace_back("Content-Length", "99");
    const auto head = responseHead(response, "kelto-manager-stationd");
    const std::string start = "HTTP/1.1 200 OK\r\nServer: kelto-manager-stationd\r\nDate: ";
    ASSERT_EQ(head.substr(0, start.size()), start);
    // The date changes from run to run, so it is cut out and checked by shape: 29 characters, of
    // which the last four are the zone. Everything around it is compared byte for byte.
    const auto dateEnd = head.find("\r\n", start.size());
    const auto date = head.substr(start.size(), dateEnd - start.size());
    EXPECT_EQ(date.size(), 29U) << date;
    EXPECT_EQ(date.substr(25), " GMT");
    EXPECT_EQ(head.substr(dateEnd),
              "\r\nContent-Length: 2\r\nContent-Type: application/json\r\nContent-Length: 99\r\nConnection: close\r\n\r\n");
}

TEST(ResponseWriter, ReasonPhrasesAndErrorBodies)
{
    const std::vector<std::pair<int, std::string>> phrases {{200, "OK"},
                                                            {201, "OK"},
                                                            {401, "OK"},
                                                            {202, "Accepted"},
                                                            {409, "Conflict"},
                                                            {413, "Content Too Large"},
                                                            {431, "Request Header Fields Too Large"},
                                                            {504, "Gateway Timeout"}};
    for (const auto& [status, phrase] : phrases)
    {
        EXPECT_EQ(reasonPhrase(status), phrase) << status;
    }
    const auto shutting = errorResponse(503, "Server is shutting down");
    EXPECT_EQ(shutting.body, R"({"error":"Server is shutting down","code":503})");
    // The envelope adds 23 characters to the 23 of the message, giving 46.
    EXPECT_EQ(shutting.body.size(), 46U);
    EXPECT_EQ(shutting.headers, (std::vector<std::pair<std::string, std::string>> {{"Content-Type", "application/json"}}));
    EXPECT_EQ(errorResponse(500, "Internal error").body, R"({"error":"Internal error","code":500})");
}

// Builds a small cgroup tree in a temporary directory for each case. A result of 0 means that no
// usable limit was found.
TEST(IoThreads, CgroupQuotaOfBothVersions)
{
    struct Case
    {
        // When this is empty the case uses the version 1 files instead.
        std::string cpuMax;
        std::string v1Quota, v1Period;
        unsigned int expected;
    };
    // The limit is quota divided by period, rounded up: 150000 / 100000 gives 2, 50000 / 100000
    // gives 1 and 250000 / 100000 gives 3. An unlimited quota (`max` or -1), text that is not a
    // number and a missing period all give 0.
    const Case cases[] = {
        {"max 100000\n", "", "", 0},
        {"150000 100000\n", "", "", 2},
        {"50000 100000\n", "", "", 1},
        {"abc 100000\n", "", "", 0},
        {"150000\n", "", "", 0},
        {"", "-1\n", "100000\n", 0},
        {"", "250000\n", "100000\n", 3},
        {"", "250000\n", "", 0},
    };
    for (const auto& c : cases)
    {
        udstest::TempDir root;
        if (!c.cpuMax.empty())
        {
            // The temporary stream is destroyed at the end of the statement, which flushes and
            // closes the file before it is read back.
            std::ofstream(root.file("cpu.max")) << c.cpuMax;
        }
        else
        {
            std::filesystem::create_directory(root.file("cpu"));
            std::ofstream(root.file("cpu/cpu.cfs_quota_us")) << c.v1Quota;
            // An empty period leaves the file out altogether, so that case tests an absent file
            // and not an empty one.
            if (!c.v1Period.empty())
            {
                std::ofstream(root.file("cpu/cpu.cfs_period_us")) << c.v1Period;
            }
        }
        EXPECT_EQ(Utils::cgroupCpuLimit(root.path()), c.expected) << c.cpuMax << c.v1Quota;
    }
    // With neither layout present the result is also 0.
    udstest::TempDir empty;
    EXPECT_EQ(Utils::cgroupCpuLimit(empty.path()), 0U);
}

// The arguments are the configured count, the CPUs allowed by affinity and the quota. A configured
// count wins even over a smaller quota. Otherwise the smaller of the other two is used, with a
// quota of 0 ignored: 8 and 2 give 2, 8 and 0 give 8.
TEST(IoThreads, CountFromAffinityAndQuota)
{
    EXPECT_EQ(ioThreadCount(3, 8, 2), 3U);
    EXPECT_EQ(ioThreadCount(0, 8, 2), 2U);
    EXPECT_EQ(ioThreadCount(0, 8, 16), 8U);
    EXPECT_EQ(ioThreadCount(0, 8, 0), 8U);
    EXPECT_GE(affinityCpuCount(), 1U);
}
