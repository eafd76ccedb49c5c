// Tests of the content sync round: call order, one retry message per pending period,
// the retry interval and the enabled-route probe.
#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <router/iRouterAPI.hpp>

#include "contentSyncTask.hpp"
#include "logCapture.hpp"

namespace
{
using verdictd::ContentSyncRound;

// Runs content sync rounds on recording callbacks, and checks the retry interval and the
// enabled-route probe on their own. The fixture scripts what each synchronisation answers and
// notes the order of the calls, while its base class captures the log in which this message is
// counted. The callbacks point back into the fixture, so a round must not outlive its test. The
// probe reads a router stub that holds a fixed list of entries.
const std::string kRetryMessage = "[CMSync] A content space has no route yet, retrying every";

class ContentSyncRoundTest : public verdictd::test::LogCaptureTest
{
protected:
    // A round whose synchronisation answers the next of `pending`, recording every call.
    ContentSyncRound round(std::vector<bool> pending, int64_t retryInterval)
    {
        // Replaces the answers but leaves m_next and m_calls alone, so a test that builds a second
        // round has to reset m_next itself.
        m_pending = std::move(pending);
        ContentSyncRound r;
        r.report = [this] { m_calls.push_back("report"); };
        r.expandWorkerPool = [this] { m_calls.push_back("expand"); };
        r.synchronize = [this]
        {
            m_calls.push_back("synchronize");
            // True means that content is still pending. One answer is used per call, and at()
            // throws if a round synchronises more often than the test scripted.
            return m_pending.at(m_next++);
        };
        // A new flag for each round, so every case starts as not retrying. Being behind a pointer,
        // it can change even though the tests hold the round as const.
        r.retrying = std::make_shared<std::atomic<bool>>(false);
        r.retryInterval = retryInterval;
        return r;
    }

    static std::size_t count(const std::string& text, const std::string& what)
    {
        std::size_t n = 0;
        // Moves on one character after a match, so overlapping matches count too: "aa" occurs
        // twice in "aaa".
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        {
            ++n;
        }
        return n;
    }

    std::vector<bool> m_pending;
    std::size_t m_next {0};
    std::vector<std::string> m_calls;
};

TEST_F(ContentSyncRoundTest, ReportsAroundTheSynchronisationAfterGrowingThePool)
{
    const auto r = round({false}, 30);
    r();
    // The exact list also rules out extra calls, such as a second synchronisation within one
    // round.
    EXPECT_EQ(m_calls, (std::vector<std::string> {"report", "expand", "synchronize", "report"}));
}

TEST_F(ContentSyncRoundTest, RetryMessageOncePerPendingPeriod)
{
    struct Case
    {
        const char* name;
        std::vector<bool> pending;
        int64_t retryInterval;
        std::size_t messages;
        // The next-interval answer after each round.
        std::vector<int64_t> next;
    };
    // In the second row, round one is pending and logs, giving 30; round two loads, giving 0;
    // round three is pending again and logs a second time. With interval 0 a pending round neither
    // logs nor asks for a retry.
    const Case cases[] = {
        {"two pending rounds", {true, true}, 30, 1, {30, 30}},
        {"pending, loaded, pending again", {true, false, true}, 30, 2, {30, 0, 30}},
        {"nothing pending", {false, false}, 30, 0, {0, 0}},
        {"retry interval 0", {true, true}, 0, 0, {0, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so each must start again at its first answer.
        m_next = 0;
        const auto r = round(c.pending, c.retryInterval);
        std::vector<int64_t> next;
        for (std::size_t i = 0; i < c.pending.size(); ++i)
        {
            r();
            next.push_back(r.nextInterval());
        }
        // The counts hold for one case's text alone: with the first case's message still in it,
        // the second would count 3 instead of 2.
        const auto logged = taken();
        EXPECT_EQ(count(logged, kRetryMessage), c.messages) << logged;
        EXPECT_EQ(next, c.next);
        if (c.messages > 0)
        {
            EXPECT_NE(logged.find(kRetryMessage + std::string(" 30 seconds until it loads")), std::string::npos)
                << logged;
        }
    }
}

TEST(ContentSyncRetryInterval, NeverLongerThanTheSyncInterval)
{
    // The smaller of the two wins: 30 of 120 and 30, 10 of 10 and 30. A retry interval of 0 stays
    // 0.
    EXPECT_EQ(verdictd::contentSyncRetryInterval(120, 30), 30);
    EXPECT_EQ(verdictd::contentSyncRetryInterval(10, 30), 10);
    EXPECT_EQ(verdictd::contentSyncRetryInterval(120, 0), 0);
}

// Only getEntries gives back what the test supplied. The other overrides are there because the
// interface needs them, and they return fixed answers or do nothing.
class TableRouter : public router::IRouterAPI
{
public:
    explicit TableRouter(std::list<router::prod::Entry> entries)
        : m_entries(std::move(entries))
    {
    }
    std::optional<base::Error> postEntry(const router::prod::EntryPost&) override { return std::nullopt; }
    std::optional<base::Error> deleteEntry(const std::string&) override { return std::nullopt; }
    std::variant<router::prod::Entry, base::Error> getEntry(const std::string&) const override
    {
        return base::Error {"absent"};
    }
    std::optional<base::Error> hotSwapNamespace(const std::string&, const cm::store::NamespaceId&) override
    {
        return std::nullopt;
    }
    bool existsEntry(const std::string&) const override { return false; }
    std::optional<base::Error> reloadEntry(const std::string&) override { return std::nullopt; }
    std::optional<base::Error> changeEntryPriority(const std::string&, std::size_t) override { return std::nullopt; }
    std::list<router::prod::Entry> getEntries() const override { return m_entries; }
    void postEvent(router::IngestEvent&&) override {}
    router::Admission postEvents(std::vector<router::IngestEvent>&) override { return router::Admission::Queued; }

private:
    std::list<router::prod::Entry> m_entries;
};

// Entries differ in name and state only. The state is set after construction, as the initialiser
// does not cover it.
router::prod::Entry entry(const char* name, router::State state)
{
    router::prod::Entry e {{name, cm::store::NamespaceId("local"), 10, std::nullopt}};
    e.state = state;
    return e;
}

TEST(HasEnabledRoute, OnlyAnEnabledEntryCounts)
{
    EXPECT_FALSE(verdictd::hasEnabledRoute(TableRouter({})));
    EXPECT_FALSE(verdictd::hasEnabledRoute(TableRouter({entry("a", router::State::DISABLED)})));
    EXPECT_FALSE(verdictd::hasEnabledRoute(TableRouter({entry("a", router::State::UNKNOWN)})));
    // The enabled entry comes second, so a probe that looked only at the first one would fail
    // here.
    EXPECT_TRUE(verdictd::hasEnabledRoute(
        TableRouter({entry("a", router::State::DISABLED), entry("b", router::State::ENABLED)})));
}
} // namespace
