// Lines a writer gathers in its own buffer and hands over whole.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include <streamlog/sharedLines.hpp>
#include <testutils/fileSizeLimit.hpp>

#include "queueRoom.hpp"
#include "streamlogFixture.hpp"

namespace
{
std::size_t countLines(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Runs work on its own thread, whose gathered lines are handed over as it ends;
// false when it does not end in time (it waited for room).
template<typename Work>
bool endsInTime(Work work)
{
    auto done = std::async(std::launch::async, work);
    return done.wait_for(10s) == std::future_status::ready;
}
} // namespace

TEST_F(StreamlogTest, GatheredLinesGoOverAtTheHandOverAtTheBoundOrWithTheWriter)
{
    auto manager = makeManager();
    const auto file = root / "gather" / "03.log";
    auto writer = manager->ensureAndGetWriter("gather", config("${DD}"), "log");

    ASSERT_TRUE(writer->append("one"));
    ASSERT_TRUE(writer->append("two"));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(readFile(file), "") << "kept by the writer until the hand-over";
    streamlog::handOverGatheredLines();
    EXPECT_TRUE(eventually([&] { return readFile(file) == "one\ntwo\n"; }));
    // The thread keeps its buffer: the next hand-over carries the next lines.
    ASSERT_TRUE(writer->append("three"));
    streamlog::handOverGatheredLines();
    EXPECT_TRUE(eventually([&] { return readFile(file) == "one\ntwo\nthree\n"; }));

    // A buffer that grows large goes over by itself, the rest stays.
    std::string expected = "one\ntwo\nthree\n";
    for (int i = 0; i < 300; ++i)
    {
        ASSERT_TRUE(writer->append("line " + std::to_string(i)));
        expected += "line " + std::to_string(i) + "\n";
    }
    EXPECT_TRUE(eventually([&] { return countLines(readFile(file)) >= 3 + 256; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_LT(countLines(readFile(file)), 3u + 300u);

    // The last writer going away writes what it held and what it queued.
    writer.reset();
    EXPECT_EQ(manager->getActiveWriterCount("gather"), 0u);
    EXPECT_EQ(readFile(file), expected);
    EXPECT_EQ(manager->lostMessages(), 0u);
}

// A line made in the writer's buffer stays where it was made until the thread
// appends again, also the one that fills the buffer, and reaches the file as
// made; a channel that takes nothing does not have it made.
TEST_F(StreamlogTest, ALineMadeInTheBufferStaysInPlaceUntilTheNextAppend)
{
    auto manager = makeManager();
    const auto file = root / "made" / "03.log";
    auto writer = manager->ensureAndGetWriter("made", config("${DD}"), "log");
    std::string expected;
    // Past the bound in lines and, with the long ones, in bytes.
    for (int i = 0; i < 600; ++i)
    {
        const auto line = "made " + std::to_string(i) + std::string(i % 7 == 0 ? 5000 : i % 10, 'x');
        const std::string* buffer = nullptr;
        std::size_t start = 0;
        ASSERT_TRUE(writer->appendWritten(
            [&](std::string& out)
            {
                buffer = &out;
                start = out.size();
                out += line;
            }));
        ASSERT_GE(buffer->size(), start + line.size()) << "line " << i;
        ASSERT_EQ(buffer->substr(start, line.size()), line) << "line " << i;
        expected += line + "\n";
    }
    streamlog::handOverGatheredLines();
    EXPECT_TRUE(eventually([&] { return readFile(file) == expected; }));

    manager->requestShutdown();
    bool made = false;
    EXPECT_FALSE(writer->appendWritten([&](std::string&) { made = true; }));
    EXPECT_FALSE(made);
}

// A writer that goes while the thread still holds its entry, and the writers
// made after it: each line reaches its own file once.
TEST_F(StreamlogTest, AWriterMadeWhereOneWentGathersInItsOwnBuffer)
{
    auto manager = makeManager();
    const auto first = root / "first" / "03.log";
    const auto second = root / "second" / "03.log";
    // Each channel's worker stays between the rounds.
    const auto firstHeld = manager->ensureAndGetWriter("first", config("${DD}"), "log");
    const auto secondHeld = manager->ensureAndGetWriter("second", config("${DD}"), "log");
    std::string expected;
    for (int round = 0; round < 20; ++round)
    {
        const auto line = "round " + std::to_string(round);
        auto gone = manager->ensureAndGetWriter("first", config("${DD}"), "log");
        ASSERT_TRUE(gone->append(line));
        gone.reset();
        auto next = manager->ensureAndGetWriter("second", config("${DD}"), "log");
        ASSERT_TRUE(next->append(line));
        streamlog::handOverGatheredLines();
        expected += line + "\n";
        next.reset();
    }
    EXPECT_TRUE(eventually([&] { return readFile(first) == expected && readFile(second) == expected; }));
    EXPECT_EQ(manager->lostMessages(), 0u);
}

TEST_F(StreamlogTest, AFullDiskKeepsTheBufferAndDropsWhatIsPastItWithoutHoldingTheWriter)
{
    auto manager = makeManager();
    const auto file = root / "fulldisk" / "03.log";
    auto writer = manager->ensureAndGetWriter("fulldisk", config("${DD}"), "log");
    ASSERT_TRUE((*writer)("first"));
    ASSERT_TRUE(eventually([&] { return readFile(file) == "first\n"; }));

    testutils::FileSizeLimit limit(6);
    // The worker fails its first write and keeps those lines in hand.
    ASSERT_TRUE(endsInTime([&] { writer->append("held"); }));
    std::this_thread::sleep_for(100ms);
    // Far more than the channel's 8192 lines, handed over in runs as a router worker does.
    constexpr int SENT = 20000;
    ASSERT_TRUE(endsInTime(
        [&]
        {
            for (int i = 0; i < SENT; ++i)
            {
                writer->append("line " + std::to_string(i));
                if (i % 32 == 31)
                {
                    streamlog::handOverGatheredLines();
                }
            }
        }))
        << "a writer waits for a disk that cannot be written";
    const auto lost = manager->lostMessages();
    EXPECT_EQ(lost, static_cast<uint64_t>(SENT - 8192));
    EXPECT_EQ(readFile(file), "first\n");

    // Space returns: what was kept is written, in order.
    limit.release();
    ASSERT_TRUE(eventually([&] { return countLines(readFile(file)) == 2 + 8192; }));
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "first");
    std::getline(in, line);
    EXPECT_EQ(line, "held");
    for (int i = 0; i < 8192; ++i)
    {
        ASSERT_TRUE(std::getline(in, line));
        ASSERT_EQ(line, "line " + std::to_string(i));
    }
}

// Long lines fill the queue's bytes bound long before its 8192 lines: behind a
// full disk it keeps what fits under it, and drops the rest without holding the writer.
TEST_F(StreamlogTest, AFullDiskKeepsAtMostTheQueuesBytesAndDropsTheRestWithoutHoldingTheWriter)
{
    auto manager = makeManager();
    const auto file = root / "bytes" / "03.log";
    auto writer = manager->ensureAndGetWriter("bytes", config("${DD}"), "log");
    ASSERT_TRUE((*writer)("first"));
    ASSERT_TRUE(eventually([&] { return readFile(file) == "first\n"; }));

    testutils::FileSizeLimit limit(6);
    ASSERT_TRUE(endsInTime([&] { writer->append("held"); }));
    std::this_thread::sleep_for(100ms);
    // Twice the bound in all, in fewer lines than the channel's 8192.
    const std::string padding(5000, 'p');
    constexpr int SENT = 2 * streamlog::CHANNEL_QUEUE_BYTES / 5000;
    static_assert(SENT < 8192);
    ASSERT_TRUE(endsInTime(
        [&]
        {
            for (int i = 0; i < SENT; ++i)
            {
                writer->append("line " + std::to_string(i) + " " + padding);
                if (i % 8 == 7)
                {
                    streamlog::handOverGatheredLines();
                }
            }
        }))
        << "a writer waits for a disk that cannot be written";
    const auto lost = manager->lostMessages();
    const auto kept = static_cast<int>(SENT - lost);
    EXPECT_GT(lost, 0u);
    // Lines of at least padding.size() + 10 bytes, handed over 8 at a time: the last few may not fit.
    EXPECT_LE(static_cast<std::size_t>(kept) * (padding.size() + 10), streamlog::CHANNEL_QUEUE_BYTES);
    EXPECT_GT(static_cast<std::size_t>(kept + 8) * (padding.size() + 20), streamlog::CHANNEL_QUEUE_BYTES);

    // Space returns: what was kept is written, in order.
    limit.release();
    ASSERT_TRUE(eventually([&] { return countLines(readFile(file)) == 2u + static_cast<std::size_t>(kept); }));
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    EXPECT_EQ(line, "held");
    for (int i = 0; i < kept; ++i)
    {
        ASSERT_TRUE(std::getline(in, line));
        ASSERT_EQ(line, "line " + std::to_string(i) + " " + padding);
    }
}

// Lines larger than the queue's bytes bound go too, among writers that keep it full.
TEST_F(StreamlogTest, LinesLargerThanTheQueuesBytesGoAmongOtherWriters)
{
    auto manager = makeManager();
    auto writer = manager->ensureAndGetWriter("huge", config("${DD}"), "log");
    constexpr int WRITERS = 3;
    constexpr int EACH = 3000;
    const std::string huge(streamlog::CHANNEL_QUEUE_BYTES + 1024, 'h');
    const std::string padding(2000, 'p');
    std::vector<std::thread> threads;
    std::atomic<int> refused {0};
    for (int w = 0; w < WRITERS; ++w)
    {
        threads.emplace_back(
            [&, w]
            {
                auto own = manager->ensureAndGetWriter("huge", config("${DD}"), "log");
                for (int i = 0; i < EACH; ++i)
                {
                    auto line = "writer " + std::to_string(w) + " line " + std::to_string(i) + " ";
                    if (w == 0)
                    {
                        line += i % 1000 == 0 ? huge : padding;
                        refused += (*own)(std::move(line)) ? 0 : 1;
                        continue;
                    }
                    own->append(line + padding);
                    if (i % 32 == 31)
                    {
                        streamlog::handOverGatheredLines();
                    }
                }
                streamlog::handOverGatheredLines();
            });
    }
    auto joined = std::async(std::launch::async,
                             [&]
                             {
                                 for (auto& thread : threads)
                                 {
                                     thread.join();
                                 }
                             });
    ASSERT_EQ(joined.wait_for(20s), std::future_status::ready) << "a line larger than the queue's bytes waits forever";
    EXPECT_EQ(refused.load(), 0);
    writer.reset();
    expectEveryWritersLinesInOrder(root / "huge" / "03.log", WRITERS, EACH);
    EXPECT_EQ(manager->lostMessages(), 0u);
}

TEST_F(StreamlogTest, GatheredBurstsWaitForAWorkingDiskAndLoseNothing)
{
    auto manager = makeManager();
    auto writer = manager->ensureAndGetWriter("burst", config("${DD}"), "log");
    constexpr int WRITERS = 4;
    constexpr int EACH = 30000;
    std::vector<std::thread> threads;
    for (int w = 0; w < WRITERS; ++w)
    {
        threads.emplace_back(
            [&, w]
            {
                auto own = manager->ensureAndGetWriter("burst", config("${DD}"), "log");
                for (int i = 0; i < EACH; ++i)
                {
                    own->append("writer " + std::to_string(w) + " line " + std::to_string(i));
                    if (i % 32 == 31)
                    {
                        streamlog::handOverGatheredLines();
                    }
                }
            });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    writer.reset();
    expectEveryWritersLinesInOrder(root / "burst" / "03.log", WRITERS, EACH);
    EXPECT_EQ(manager->lostMessages(), 0u);
}

// Threads that end hand their lines over as they go, in turn, and leave their
// buffer to the next; the writer holds its other threads' buffers meanwhile.
TEST_F(StreamlogTest, ThreadsThatEndHandTheirLinesOver)
{
    auto manager = makeManager();
    const auto file = root / "ended" / "03.log";
    auto writer = manager->ensureAndGetWriter("ended", config("${DD}"), "log");
    ASSERT_TRUE(writer->append("kept"));
    std::string expected;
    for (int i = 0; i < 50; ++i)
    {
        const auto line = "thread " + std::to_string(i);
        ASSERT_TRUE(endsInTime([&] { writer->append(line); }));
        expected += line + "\n";
    }
    EXPECT_TRUE(eventually([&] { return readFile(file) == expected; }));
    streamlog::handOverGatheredLines();
    EXPECT_TRUE(eventually([&] { return readFile(file) == expected + "kept\n"; }));
    EXPECT_EQ(manager->lostMessages(), 0u);
}

// Threads that share one writer (the router's workers share a route's build)
// each gather in a buffer of their own: a line stays where the thread made it
// while the others append, and each thread's lines reach the file in order.
TEST_F(StreamlogTest, ThreadsSharingAWriterGatherApart)
{
    auto manager = makeManager();
    auto writer = manager->ensureAndGetWriter("shared", config("${DD}"), "log");
    constexpr int THREADS = 4;
    constexpr int EACH = 20000;
    std::atomic<int> misplaced {0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < EACH; ++i)
                {
                    const auto line = "writer " + std::to_string(t) + " line " + std::to_string(i);
                    const std::string* buffer = nullptr;
                    std::size_t start = 0;
                    writer->appendWritten(
                        [&](std::string& out)
                        {
                            buffer = &out;
                            start = out.size();
                            out += line;
                        });
                    std::this_thread::yield();
                    if (buffer->compare(start, line.size(), line) != 0)
                    {
                        ++misplaced;
                    }
                    if (i % 32 == 31)
                    {
                        streamlog::handOverGatheredLines();
                    }
                }
                streamlog::handOverGatheredLines();
            });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(misplaced.load(), 0);
    writer.reset();
    expectEveryWritersLinesInOrder(root / "shared" / "03.log", THREADS, EACH);
    EXPECT_EQ(manager->lostMessages(), 0u);
}

// A file that grows by far more than the windows the worker hands to the disk
// behind its writes holds every line, in order, with the buffers the worker
// has written going round to the writers again.
TEST_F(StreamlogTest, AFileGrownPastTheWriteBehindWindowsHoldsEveryLineInOrder)
{
    auto manager = makeManager();
    const auto file = root / "behind" / "03.log";
    auto writer = manager->ensureAndGetWriter("behind", config("${DD}"), "log");
    constexpr std::size_t LINES = 420000;
    const std::string padding(700, 'p');
    std::size_t expectedBytes = 0;
    ASSERT_TRUE(endsInTime(
        [&]
        {
            for (std::size_t i = 0; i < LINES; ++i)
            {
                const auto number = std::to_string(i);
                const bool taken = writer->appendWritten(
                    [&](std::string& buffer)
                    {
                        buffer += number;
                        buffer += padding;
                    });
                ASSERT_TRUE(taken);
                expectedBytes += number.size() + padding.size() + 1;
                if (i % 32 == 31)
                {
                    streamlog::handOverGatheredLines();
                }
            }
            streamlog::handOverGatheredLines();
        }));
    writer.reset();
    const auto text = readFile(file);
    ASSERT_EQ(text.size(), expectedBytes);
    std::size_t at = 0;
    for (std::size_t i = 0; i < LINES; ++i)
    {
        const auto number = std::to_string(i);
        ASSERT_EQ(text.compare(at, number.size(), number), 0) << "line " << i;
        at += number.size() + padding.size();
        ASSERT_EQ(text[at], '\n') << "line " << i;
        ++at;
    }
    EXPECT_EQ(manager->lostMessages(), 0u);
}

// The windows handed to the disk behind the writes hold no file open once its
// channel has rotated away from it and gone.
TEST_F(StreamlogTest, AFileRotatedAwayFromIsNotHeldOpenBehindTheWrites)
{
    auto manager = makeManager();
    auto writer = manager->ensureAndGetWriter("rotated", config("${DD}", 24 * 1024 * 1024), "log");
    const std::string padding(1000, 'p');
    ASSERT_TRUE(endsInTime(
        [&]
        {
            for (std::size_t i = 0; i < 60000; ++i)
            {
                ASSERT_TRUE(writer->appendWritten([&](std::string& buffer) { buffer += padding; }));
                if (i % 32 == 31)
                {
                    streamlog::handOverGatheredLines();
                }
            }
            streamlog::handOverGatheredLines();
        }));
    writer.reset();
    // The channel still holds its current file; nothing holds the one it left.
    const auto channelDirectory = (root / "rotated").string();
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(channelDirectory))
    {
        files += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_GE(files, 2u) << "the channel rotated";
    std::set<std::string> open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.rfind(channelDirectory, 0) == 0)
        {
            open.insert(target);
        }
    }
    EXPECT_LE(open.size(), 1u);
}

namespace
{
// Reads some of the lines it is shown where they were made, holding their buffers.
class HoldingReader final : public streamlog::LineReader
{
public:
    struct Held
    {
        std::string_view text;
        std::string expected;
    };

    void wants(std::size_t start, std::string line) { m_wanted.push_back({start, std::move(line)}); }

    void sealed(const std::string& buffer, streamlog::SharedLines& lines) noexcept override
    {
        lines.hold(1);
        m_lines.push_back(&lines);
        for (auto& [start, line] : m_wanted)
        {
            held.push_back({std::string_view(buffer).substr(start, line.size()), std::move(line)});
        }
        m_wanted.clear();
    }

    void releaseAll()
    {
        for (auto* lines : m_lines)
        {
            streamlog::SharedLines::release(lines, 1);
        }
        m_lines.clear();
    }

    std::vector<Held> held;

private:
    std::vector<std::pair<std::size_t, std::string>> m_wanted;
    std::vector<streamlog::SharedLines*> m_lines;
};
} // namespace

// Lines read where they were made stay as made while their reader holds them: after the
// channel wrote them, across a rotation inside a buffer, with more lines filling the spare
// buffers, and past the channel's stop; the buffers go once the reader is done.
TEST_F(StreamlogTest, LinesReadInPlaceStayUntilTheirReaderIsDone)
{
    auto manager = makeManager();
    auto writer = manager->ensureAndGetWriter("inplace", config("${DD}-${counter}", 24 * 1024 * 1024), "log");
    HoldingReader reader;
    EXPECT_FALSE(streamlog::readWhenSealed(std::string("not a writer's"), reader));

    const auto write = [&](std::size_t lines, bool read)
    {
        for (std::size_t i = 0; i < lines; ++i)
        {
            const auto line = std::to_string(i) + std::string(1000 + i % 97, static_cast<char>('a' + i % 26));
            ASSERT_TRUE(writer->appendWritten(
                [&](std::string& buffer)
                {
                    if (read && i % 50 == 0)
                    {
                        ASSERT_TRUE(streamlog::readWhenSealed(buffer, reader));
                        reader.wants(buffer.size(), line);
                    }
                    buffer += line;
                }));
            if (i % 40 == 39)
            {
                streamlog::handOverGatheredLines();
            }
        }
        streamlog::handOverGatheredLines();
    };
    // Past the size the channel rotates at, then lines enough to take every spare buffer.
    ASSERT_TRUE(endsInTime([&] { write(26000, true); }));
    ASSERT_TRUE(endsInTime([&] { write(3000, false); }));
    writer.reset();
    manager->requestShutdown();
    manager.reset();

    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root / "inplace"))
    {
        files += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_GE(files, 2u) << "the channel rotated";
    ASSERT_EQ(reader.held.size(), 26000u / 50);
    for (const auto& held : reader.held)
    {
        ASSERT_EQ(held.text, held.expected);
    }
    reader.releaseAll();
}
