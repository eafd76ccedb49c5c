// Tests of the write buffer: texts written in order from any byte, more texts than
// one call takes, and spares handed back.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "writeBuffer.hpp"

using streamlog::WriteBuffer;

namespace
{
// What the write from `from` on puts in a fresh pipe.
std::string writtenFrom(WriteBuffer& buffer, std::size_t from)
{
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_NONBLOCK), 0);
    const auto written = buffer.writeFrom(ends[1], from);
    std::string text(written > 0 ? static_cast<std::size_t>(written) : 0, '\0');
    EXPECT_EQ(::read(ends[0], text.data(), text.size()), written);
    ::close(ends[0]);
    ::close(ends[1]);
    return text;
}
} // namespace

// Whole texts are kept as they came, parts copied after them, and a write
// taken up again after some bytes goes on from the next one, in order.
TEST(WriteBuffer, PiecesAreWrittenInOrderFromAnyByte)
{
    WriteBuffer buffer;
    buffer.take(std::string("a1\nb2\n"));
    buffer.append("xxc3\nd4\n", 2, 3);
    buffer.append("d4\n", 0, 3);
    buffer.take(std::string());
    buffer.take(std::string("e5\n"));
    ASSERT_EQ(buffer.size(), 15U);
    const std::string whole = "a1\nb2\nc3\nd4\ne5\n";
    for (std::size_t from = 0; from < whole.size(); ++from)
    {
        EXPECT_EQ(writtenFrom(buffer, from), whole.substr(from)) << from;
    }
    buffer.clear();
    EXPECT_TRUE(buffer.empty());
    buffer.append("f6\n", 0, 3);
    EXPECT_EQ(writtenFrom(buffer, 0), "f6\n");
}

// One call gathers at most what the system takes; the rest waits for the next.
TEST(WriteBuffer, MorePiecesThanOneCallTakesAreWrittenByTheNext)
{
    WriteBuffer buffer;
    for (int i = 0; i < IOV_MAX + 3; ++i)
    {
        buffer.take(std::string(1, 'a' + i % 26));
    }
    const auto first = writtenFrom(buffer, 0);
    ASSERT_EQ(first.size(), static_cast<std::size_t>(IOV_MAX));
    EXPECT_EQ(writtenFrom(buffer, first.size()).size(), 3U);
}

// What was written goes back to the writers empty, with its room; buffers too
// small or too large to be worth keeping, and more than one write takes, do not.
TEST(WriteBuffer, WrittenTextsGoBackAsSpares)
{
    streamlog::SpareTexts spares;
    WriteBuffer buffer;
    std::string large(10000, 'x');
    const auto* storage = large.data();
    buffer.take(std::move(large));
    buffer.take(std::string(10, 'y'));
    buffer.take(std::string(streamlog::SpareTexts::MAX_CAPACITY + 1, 'z'));
    buffer.clear(spares);
    EXPECT_TRUE(buffer.empty());
    ASSERT_EQ(spares.size(), 1U);

    std::string again;
    ASSERT_TRUE(spares.take(again));
    EXPECT_TRUE(again.empty());
    EXPECT_GE(again.capacity(), 10000U);
    EXPECT_EQ(again.data(), storage);
    EXPECT_FALSE(spares.take(again));

    for (std::size_t i = 0; i < streamlog::SpareTexts::MAX_TEXTS + 5; ++i)
    {
        spares.give(std::string(8192, 'w'));
    }
    EXPECT_EQ(spares.size(), streamlog::SpareTexts::MAX_TEXTS);
}

// An idle channel keeps one write's buffers; one lent to readers is looked for until they give
// it back late, and what they gave back past that is let go too.
TEST(WriteBuffer, AnIdleChannelSettlesOnceItsLentBuffersAreBackAndLetGo)
{
    using streamlog::SpareTexts;
    SpareTexts spares;
    for (std::size_t i = 0; i < SpareTexts::MAX_TEXTS; ++i)
    {
        spares.give(std::string(8192, 'w'));
    }
    EXPECT_FALSE(spares.settled(SpareTexts::IDLE_TEXTS));
    EXPECT_TRUE(spares.keepAtMost(SpareTexts::IDLE_TEXTS));
    EXPECT_TRUE(spares.settled(SpareTexts::IDLE_TEXTS));
    EXPECT_FALSE(spares.keepAtMost(SpareTexts::IDLE_TEXTS)) << "nothing left to let go";

    spares.lend();
    EXPECT_FALSE(spares.settled(SpareTexts::IDLE_TEXTS)) << "a buffer is still out";
    spares.giveLate(std::string(8192, 'l'));
    EXPECT_FALSE(spares.settled(SpareTexts::IDLE_TEXTS)) << "one more than an idle channel keeps";
    EXPECT_TRUE(spares.keepAtMost(SpareTexts::IDLE_TEXTS));
    EXPECT_TRUE(spares.settled(SpareTexts::IDLE_TEXTS));
    EXPECT_EQ(spares.size(), SpareTexts::IDLE_TEXTS);
}
