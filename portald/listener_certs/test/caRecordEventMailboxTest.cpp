// Tests of CaRecordEventMailbox: oldest events dropped and reported, an empty sink,
// deliveries from several threads never interleaved.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "portald/listener_certs/caRecordEventMailbox.hpp"

using namespace portald::http;

namespace
{

// The fake clock counts in nanoseconds.
constexpr int64_t kSecond = 1'000'000'000;

// Leaves the sequence unset, since the mailbox numbers events as they are posted.
CaRecordEvent published(int64_t generation)
{
    CaRecordEvent event;
    event.kind = CaRecordEventKind::Published;
    event.bundlePath = "b";
    event.generation = generation;
    return event;
}

// Takes the expected text from describeRecordEvent itself, so these tests check order and
// selection and not the wording. The dereference relies on a Published event having a description.
std::string publishedLine(int64_t generation)
{
    return describeRecordEvent(published(generation))->text;
}

// fresh counts the drops since the last report, total those since the mailbox was created. The
// wording is spelled out, so a change to the mailbox's report must be repeated here.
std::string dropLine(uint64_t fresh, uint64_t total)
{
    return "Dropped " + std::to_string(fresh) + " CA bundle publication event(s) before they could be logged ("
           + std::to_string(total)
           + " since this listener started): the mailbox holds 32 and the oldest go first, so some intermediate "
             "changes were not reported. The lines above describe the bundle's current state, and 'GET /cacerts' "
             "still reports the generation in force.";
}

class MailboxTest : public ::testing::Test
{
protected:
    std::vector<std::pair<RecordEventLevel, std::string>> deliver()
    {
        std::vector<std::pair<RecordEventLevel, std::string>> lines;
        m_mailbox.deliver([&](RecordEventLevel level, std::string_view text) { lines.emplace_back(level, text); });
        return lines;
    }

    // Declared before the mailbox, whose clock reads it. It is atomic because several threads can
    // call that clock at once.
    std::atomic<int64_t> m_now {1000 * kSecond};
    CaRecordEventMailbox m_mailbox {[this] { return m_now.load(); }};
};

} // namespace

TEST_F(MailboxTest, DropsTheOldestAndReportsThemThrottled)
{
    for (int i = 1; i <= 33; ++i)
    {
        m_mailbox.post(published(i));
    }
    auto lines = deliver();
    ASSERT_EQ(lines.size(), 33u);
    for (int i = 0; i < 32; ++i)
    {
        EXPECT_EQ(lines[i].second, publishedLine(i + 2));
        EXPECT_EQ(lines[i].first, RecordEventLevel::Info);
    }
    EXPECT_EQ(lines[32], std::make_pair(RecordEventLevel::Warning, dropLine(1, 1)));

    // Within 90 s of that report: the lines, no report.
    m_now += 89 * kSecond;
    // Generations 101 to 140 are posted; the first eight go and 109 to 140 stay. The total becomes
    // 1 + 8 = 9.
    for (int i = 1; i <= 40; ++i)
    {
        m_mailbox.post(published(100 + i));
    }
    lines = deliver();
    ASSERT_EQ(lines.size(), 32u);
    EXPECT_EQ(lines.front().second, publishedLine(109));
    EXPECT_EQ(lines.back().second, publishedLine(140));
    EXPECT_EQ(m_mailbox.dropped(), 9u);

    // Exactly 90 s after the first report the held-back one is due, and it goes out although no
    // events are waiting: 8 new drops, 9 in total.
    m_now += kSecond;
    lines = deliver();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::make_pair(RecordEventLevel::Warning, dropLine(8, 9)));
    EXPECT_TRUE(deliver().empty());
}

TEST_F(MailboxTest, EmptySinkLeavesEventsAndDrainKeepsCounters)
{
    EXPECT_TRUE(m_mailbox.drain().empty());
    m_mailbox.post(published(1));
    // An event left at its defaults yields no line, but still uses up a sequence number.
    CaRecordEvent none;
    m_mailbox.post(none);
    m_mailbox.post(published(2));
    // An empty sink must not consume the events; the next delivery still finds them.
    m_mailbox.deliver(RecordLineSink {});
    const auto lines = deliver();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].second, publishedLine(2));
    EXPECT_TRUE(m_mailbox.drain().empty());

    // These get sequences 4 to 38. 4, 5 and 6 are pushed out, so the drained batch runs from 7 to
    // 38.
    for (int i = 0; i < 35; ++i)
    {
        m_mailbox.post(published(i));
    }
    const auto drained = m_mailbox.drain();
    ASSERT_EQ(drained.size(), 32u);
    // Sequences go on from the three posted before; the first three of this
    // batch went.
    EXPECT_EQ(drained.front().sequence, 7u);
    for (std::size_t i = 1; i < drained.size(); ++i)
    {
        EXPECT_EQ(drained[i].sequence, drained[i - 1].sequence + 1);
    }
    EXPECT_EQ(m_mailbox.dropped(), 3u);
}

TEST_F(MailboxTest, DeliveriesFromSeveralThreadsNeverInterleave)
{
    std::mutex linesMutex;
    std::vector<std::string> lines;
    std::atomic<bool> inSink {false};
    std::atomic<bool> overlapped {false};
    const RecordLineSink sink = [&](RecordEventLevel, std::string_view text)
    {
        // exchange returns the old value, so true means another call is still inside the sink. The
        // yield further down widens the window in which an overlap would show.
        if (inSink.exchange(true))
        {
            overlapped = true;
        }
        {
            // Keeps the vector intact even if calls do overlap, so that the test fails on its flag
            // and not through a data race.
            const std::lock_guard lock(linesMutex);
            lines.emplace_back(text);
        }
        std::this_thread::yield();
        inSink = false;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 200; ++i)
                {
                    m_mailbox.post(published(t * 1000 + i));
                    if (i % 7 == 0)
                    {
                        m_mailbox.deliver(sink);
                    }
                }
            });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    // Picks up what was posted after the last delivery in each thread, which happens at i = 196.
    m_mailbox.deliver(sink);
    EXPECT_FALSE(overlapped);
    std::size_t dropReports = 0;
    for (const auto& line : lines)
    {
        dropReports += line.rfind("Dropped ", 0) == 0 ? 1 : 0;
    }
    // The clock stands still here, so the 90 s limit allows one report at most.
    EXPECT_LE(dropReports, 1u);
    // Each of the 4 * 200 events is either delivered or counted as dropped, so none is lost or
    // sent twice unnoticed.
    EXPECT_EQ(lines.size() - dropReports + m_mailbox.dropped(), 800u);
}
