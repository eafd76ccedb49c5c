// Tests of the term failure log: one warning per window with its count, bounded messages.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <base/json.hpp>
#include <base/logging/managerLog.hpp>
#include <testutils/logCapture.hpp>

#include "termFailureLog.hpp"

using ::testing::HasSubstr;
using ::testing::Not;

namespace
{
// Drives the failure log with a hand-set clock and compares the text that reaches the captured
// log. The fixture's helper logs one failure and takes the captured output, so each check sees
// just what was logged since the previous take. One test moves the clock to check the warning
// window, the other leaves it at zero and raises the debug level to check message text.
constexpr std::int64_t SECOND = 1'000'000'000;

class TermFailureLogTest : public testutils::LogCapture
{
protected:
    std::int64_t m_now {0};
    // The clock reads m_now on each call, so a test moves time by assigning it.
    bk::TermFailureLog m_log {[this] { return m_now; }};
    std::shared_ptr<json::Json> m_event {std::make_shared<json::Json>(R"({"k":1})")};

    std::string warningFor(const std::string& what)
    {
        m_log.log("term", what, m_event);
        return taken();
    }
};

TEST_F(TermFailureLogTest, OneWarningPerWindowWithTheCountBetween)
{
    const auto first = warningFor("a");
    EXPECT_THAT(first,
                HasSubstr("[BK::pipeline] Unexpected error processing term: a in 'term' (0 more failures, of this or "
                          "any other term, since the last report: the debug level logs each one)"));
    EXPECT_THAT(first, Not(HasSubstr("with {")));

    m_now = 1 * SECOND;
    m_log.log("other", "b", m_event);
    EXPECT_EQ(taken(), "");

    // The failure of 'other' at 1 s was silent but counted, so this warning for 'term' reports 1
    // more.
    m_now = 31 * SECOND;
    EXPECT_THAT(warningFor("c"), HasSubstr("processing term: c in 'term' (1 more failures"));
}

TEST_F(TermFailureLogTest, MessagesAreBoundedAndCleaned)
{
    struct Case
    {
        std::string what;
        std::string logged;
    };
    const std::string ascii(300, 'x');
    // A two-byte character at bytes 256 and 257: the cut falls before it.
    const std::string utf8 = std::string(255, 'y') + "\xC3\xA9" + std::string(10, 'z');
    const std::vector<Case> cases {
        {ascii, std::string(256, 'x') + " in 'term'"},
        {utf8, std::string(255, 'y') + " in 'term'"},
        {"line\nwith\ttab", "term: line with tab in 'term'"},
    };
    // The debug lines carry the event, which the warning omits.
    base::logging::setDebugLevel(1);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.logged);
        m_log.log("term", c.what, m_event);
        const auto lines = taken();
        EXPECT_THAT(lines, HasSubstr(c.logged + " with {\"k\":1}"));
    }
    // The level outlives the fixture, so it is put back for later tests.
    base::logging::setDebugLevel(0);
}
} // namespace
