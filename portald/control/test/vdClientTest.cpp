// Tests of VdClient against a stand-in scanner socket: retry delay and lifetime, answer
// bodies, one query at a time, a missing socket.
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <module_log/moduleLog.hpp>
#include <portald/control/vdClient.hpp>
#include <portald/testsupport/fakeUdsPeer.hpp>
#include <portald/testsupport/temporaryDirectory.hpp>

namespace portald::common
{
namespace
{
using namespace std::chrono_literals;
using testsupport::FakeUdsAnswer;
using testsupport::FakeUdsPeer;

// Runs VdClient against a fake Unix-socket peer that answers from a script and records its
// requests, so the request count tells a held state from a fresh query. The fixture's clock is a
// number the tests advance by hand, which steps through the 30 s lifetime and the 5 s retry delay
// without sleeping. The one-query test uses a really slow answer instead, and the last test has no
// peer and reads the log.
constexpr std::int64_t kSecond = 1'000'000'000;

class VdClientTest : public ::testing::Test
{
protected:
    // The clock lambda captures this, so the client must not outlive the fixture. It returns
    // nanoseconds, while the two durations are given in milliseconds.
    VdClient makeClient() { return VdClient(socketPath, 30000ms, 5000ms, [this] { return now.load(); }); }

    void answer(int status, std::string body, std::chrono::milliseconds delay = 0ms)
    {
        // Captured by value, because the script runs after this function has returned.
        scanner.setScript([=](const auto&) { return FakeUdsAnswer {status, body, delay}; });
    }

    std::size_t queries() const { return scanner.requests().size(); }

    testsupport::TemporaryDirectory home {"vd-client"};
    std::string socketPath {home / "vd-http.sock"};
    // Declared after home and socketPath, which it needs at construction; reverse destruction also
    // stops the peer before its directory goes. Until a test calls answer(), queries get a 503.
    FakeUdsPeer scanner {socketPath, kelto::uds_http::Method::GET, "/vulnerability-detector/offset",
                         [](const auto&) { return FakeUdsAnswer {503, "{}"}; }};
    // Atomic because OneQueryAtATime calls the client from two threads, and either may read the
    // clock.
    std::atomic<std::int64_t> now {1000 * kSecond};
};

TEST_F(VdClientTest, RetryDelayAfterFailureAndLifetimeAfterSuccess)
{
    auto client = makeClient();
    auto state = client.getFeedState();
    EXPECT_EQ(state.offset, 0U);
    EXPECT_TRUE(state.enabled);
    EXPECT_EQ(queries(), 1U);
    now += 2 * kSecond;
    client.getFeedState();
    EXPECT_EQ(queries(), 1U);
    // Now 6 s past the failure, beyond the 5 s delay, so the next call asks again.
    now += 4 * kSecond;
    answer(200, R"({"offset":42,"enabled":false})");
    state = client.getFeedState();
    EXPECT_EQ(queries(), 2U);
    EXPECT_EQ(state.offset, 42U);
    EXPECT_FALSE(state.enabled);

    // One millisecond short of 30 s. The peer would now fail, so only the unchanged count shows
    // that it was not asked.
    now += 30 * kSecond - 1'000'000;
    answer(503, "{}");
    EXPECT_EQ(client.getFeedState().offset, 42U);
    EXPECT_EQ(queries(), 2U);
    // Exactly 30 s: the boundary itself already counts as expired.
    now += 1'000'000;
    state = client.getFeedState();
    EXPECT_EQ(queries(), 3U);
    // A failure keeps the last good answer.
    EXPECT_EQ(state.offset, 42U);
    EXPECT_FALSE(state.enabled);
}

TEST_F(VdClientTest, AnswerBodies)
{
    struct Case
    {
        int status;
        std::string body;
        bool ok;
        std::uint64_t offset;
        bool enabled;
    };
    // A missing offset gives 0, and a missing or non-boolean enabled gives true, but an offset
    // that is present and not an unsigned integer rejects the whole body. The 20-digit offset is
    // the largest uint64_t, which a signed or floating-point conversion would spoil.
    const std::vector<Case> cases {
        {200, R"({"offset":42,"enabled":false})", true, 42, false},
        {200, "{}", true, 0, true},
        {200, R"({"offset":7,"enabled":"no"})", true, 7, true},
        {200, R"({"offset":7,"enabled":0})", true, 7, true},
        {200, R"({"offset":18446744073709551615})", true, 18446744073709551615ULL, true},
        {200, R"({"offset":"5"})", false, 0, true},
        {200, R"({"offset":-1})", false, 0, true},
        {200, R"({"offset":1.5})", false, 0, true},
        {200, "[]", false, 0, true},
        {200, "not json", false, 0, true},
        {503, R"({"offset":1})", false, 0, true},
    };
    const auto client = makeClient();
    for (const auto& c : cases)
    {
        answer(c.status, c.body);
        // The clock stands still here, so each row relies on this call asking the peer every time.
        const auto result = client.queryVdModule();
        EXPECT_EQ(result.ok, c.ok) << c.body;
        EXPECT_EQ(result.offset, c.offset) << c.body;
        EXPECT_EQ(result.enabled, c.enabled) << c.body;
    }
}

TEST_F(VdClientTest, OneQueryAtATime)
{
    answer(200, R"({"offset":9})", 400ms);
    auto client = makeClient();
    std::thread first([&] { EXPECT_EQ(client.getFeedState().offset, 9U); });
    // Once the peer has recorded a request, the first thread is inside its query and the second
    // call overlaps it.
    while (queries() == 0)
    {
        std::this_thread::sleep_for(5ms);
    }
    const auto start = std::chrono::steady_clock::now();
    // The overlapping caller gets the state held so far, still the default 0, instead of waiting
    // for 9. The 300 ms bound lies below the peer's 400 ms delay to expose a call that blocks.
    EXPECT_EQ(client.getFeedState().offset, 0U);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms);
    first.join();
    EXPECT_EQ(queries(), 1U);
}

// The lines logged while the guard lives: level and format.
struct LoggedLines
{
    LoggedLines()
    {
        // Keeps the raw format and leaves the arguments unread, so checks must match the format's
        // text, not the finished message.
        Log::assignLogFunction([this](int level, const char*, const char*, int, const char*, const char* format, va_list)
                               { lines.emplace_back(level, format); });
    }
    // Unhooks the function before lines is destroyed, since the lambda writes into this object.
    ~LoggedLines() { Log::assignLogFunction(nullptr); }
    std::vector<std::pair<int, std::string>> lines;
};

TEST(VdClientNoScanner, MissingSocketGivesDefaultsWithoutAWarning)
{
    testsupport::TemporaryDirectory home {"vd-client"};
    LoggedLines logged;
    {
        // A manager without a scanner: nothing an operator could act on, so a debug line at most.
        VdClient client(home / "absent.sock", 30000ms, 5000ms);
        const auto state = client.getFeedState();
        EXPECT_EQ(state.offset, 0U);
        EXPECT_TRUE(state.enabled);
    }
    bool said = false;
    for (const auto& [level, format] : logged.lines)
    {
        EXPECT_TRUE(level == 0 || level == 5) << level << " " << format;
        said = said || format.find("No vulnerability scanner serves") != std::string::npos;
    }
    EXPECT_TRUE(said);
}
} // namespace
} // namespace portald::common
