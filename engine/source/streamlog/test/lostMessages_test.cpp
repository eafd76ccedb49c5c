// Tests of lost message reports: once a minute with the count and latest reason,
// and the rest when the channel goes.
#include <atomic>
#include <memory>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <testutils/logCapture.hpp>

#include "lostMessages.hpp"

using ::testing::HasSubstr;

namespace
{
class LostMessagesTest : public testutils::LogCapture
{
protected:
    std::shared_ptr<std::atomic<uint64_t>> m_total {std::make_shared<std::atomic<uint64_t>>(0)};
};

TEST_F(LostMessagesTest, ReportsTheMessagesOfAMinuteAndTheRestWhenItGoes)
{
    std::optional<streamlog::LostMessages> lost;
    lost.emplace("events", m_total);
    lost->add(0, "nothing");
    EXPECT_EQ(taken(), "");

    lost->add(3, "first");
    EXPECT_THAT(taken(), HasSubstr("3 messages of channel 'events' lost since the last report: first"));
    // Within the minute: counted, told when the channel goes, with the latest reason.
    lost->add(2, "second");
    lost->add(4, "third");
    EXPECT_EQ(taken(), "");
    EXPECT_EQ(m_total->load(), 9U);

    lost.reset();
    EXPECT_THAT(taken(), HasSubstr("6 messages of channel 'events' lost since the last report: third"));

    // Nothing held back: no last word.
    {
        streamlog::LostMessages told("told", m_total);
        told.add(1, "once");
    }
    const auto lines = taken();
    EXPECT_THAT(lines, HasSubstr("1 messages of channel 'told' lost since the last report: once"));
    EXPECT_EQ(lines.find("channel 'told'"), lines.rfind("channel 'told'"));
}
} // namespace
