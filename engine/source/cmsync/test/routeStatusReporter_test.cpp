// Tests of the route status reporter: probe sequences to log lines, and an empty probe.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cmsync/routeStatusReporter.hpp>
#include <testutils/logCapture.hpp>

namespace
{
// Kept without a level, because the same text is expected as INFO or as WARNING depending on the
// first-start flag.
const std::string kNoRoutes =
    "[CMSync] No active routes available. Incoming events will be discarded until content synchronization completes";
const std::string kActive = "[CMSync] Event processing is now active";

// "LEVEL: message" of every captured line, in order.
std::vector<std::string> lines(const std::string& log)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    // Takes only text closed by a newline; a last piece without one is ignored.
    for (auto end = log.find('\n'); end != std::string::npos; start = end + 1, end = log.find('\n', start))
    {
        const auto line = log.substr(start, end - start);
        for (const char* level : {"INFO: ", "WARNING: ", "ERROR: "})
        {
            // Cuts off whatever the logger puts before the level, so that expectations need no
            // such prefix. Lines of other levels, such as debug, match nothing and are dropped.
            if (const auto at = line.find(level); at != std::string::npos)
            {
                out.push_back(line.substr(at));
            }
        }
    }
    return out;
}

class RouteStatusReporterTest : public testutils::LogCapture
{
};

TEST_F(RouteStatusReporterTest, ProbeSequencesToLoggedLines)
{
    struct Case
    {
        // Picks the level of the message about missing routes: INFO on a first start, where
        // waiting is expected, otherwise WARNING.
        bool firstStart;
        std::vector<bool> probes;
        // Index of the probe after which shutdown is requested; -1 for none.
        int stopAfter;
        std::vector<std::string> logged;
    };
    // A line appears only when the state changes. In the third case the probes false, false, true,
    // true, false give three lines, as the second and fourth repeat the one before. In the fifth,
    // shutdown after probe 0 silences the later changes.
    const std::vector<Case> cases {
        {true, {false}, -1, {"INFO: " + kNoRoutes}},
        {false, {false}, -1, {"WARNING: " + kNoRoutes}},
        {true, {false, false, true, true, false}, -1, {"INFO: " + kNoRoutes, "INFO: " + kActive, "INFO: " + kNoRoutes}},
        {false, {true, true}, -1, {"INFO: " + kActive}},
        {false, {true, false, true}, 0, {"INFO: " + kActive}},
        {true, {false, true}, -1, {"INFO: " + kNoRoutes, "INFO: " + kActive}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE("case " + std::to_string(i));
        const auto& test = cases[i];
        // Shared with the probe by reference, so that each report() in the loop below reads the
        // probe at the current index.
        std::size_t next = 0;
        cm::sync::RouteStatusReporter reporter([&] { return test.probes[next]; }, test.firstStart);
        // Empties the capture, so the exact comparison covers only what report() logs and nothing
        // from an earlier case.
        taken();
        for (next = 0; next < test.probes.size(); ++next)
        {
            reporter.report();
            if (static_cast<int>(next) == test.stopAfter)
            {
                reporter.requestShutdown();
            }
        }
        EXPECT_EQ(lines(taken()), test.logged);
    }
}

TEST_F(RouteStatusReporterTest, RoutesThatCouldNotBeBuiltAreAnErrorNotAWait)
{
    const std::string unbuilt = "ERROR: [CMSync] No active routes: route(s) 'local', 'web' could not be built (the "
                                "error logged at the build says why). Incoming events are discarded until the cause "
                                "is mended and the route is rebuilt";
    for (const bool firstStart : {true, false})
    {
        SCOPED_TRACE(firstStart);
        bool active = false;
        // Names of routes that failed to build turn the message into an error on any start, since
        // waiting for content would not help.
        std::vector<std::string> names {"local", "web"};
        cm::sync::RouteStatusReporter reporter([&] { return active; }, firstStart, [&] { return names; });
        taken();
        reporter.report();
        // The repeated report must stay silent: only one error line is expected.
        reporter.report();
        active = true;
        reporter.report();
        active = false;
        // With no names left, losing the routes is again the ordinary case, and the first-start
        // flag decides the level.
        names.clear();
        reporter.report();
        EXPECT_EQ(lines(taken()),
                  (std::vector<std::string> {unbuilt, "INFO: " + kActive, (firstStart ? "INFO: " : "WARNING: ") + kNoRoutes}));
    }
}

TEST_F(RouteStatusReporterTest, EmptyProbeThrows)
{
    // Construction accepts an empty probe; the exception comes from calling it and passes through
    // report() to the caller.
    cm::sync::RouteStatusReporter reporter({}, true);
    EXPECT_THROW(reporter.report(), std::bad_function_call);
}
} // namespace
