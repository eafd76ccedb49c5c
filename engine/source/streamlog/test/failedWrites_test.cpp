// Writes to a full disk, stood in for by a file size limit.
#include <algorithm>
#include <thread>

#include <testutils/fileSizeLimit.hpp>

#include "streamlogFixture.hpp"

namespace
{
using testutils::FileSizeLimit;

std::size_t countLines(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}
} // namespace

TEST_F(StreamlogTest, AFullDiskHoldsTheLinesUntilSpaceReturns)
{
    auto manager = makeManager();
    auto writer = manager->ensureAndGetWriter("disk", config("${DD}"), "log");
    const auto file = root / "disk" / "03.log";
    ASSERT_TRUE((*writer)("first"));
    ASSERT_TRUE(eventually([&] { return readFile(file) == "first\n"; }));

    // Room for part of one line only: every write is cut.
    FileSizeLimit limit(6 + 50);
    const std::string padding(60, 'x');
    // The worker takes this one and keeps it, unwritten: it takes nothing more from the queue.
    ASSERT_TRUE((*writer)(padding + "0"));
    std::this_thread::sleep_for(200ms);
    std::size_t accepted = 1;
    while (writer->tryWrite(padding + std::to_string(accepted)))
    {
        ++accepted;
    }
    EXPECT_EQ(accepted, 8192u + 1);
    std::atomic<bool> returned {false};
    bool written = false;
    std::thread waiting(
        [&]
        {
            written = (*writer)("last");
            returned = true;
        });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned.load()) << "a writer waits for room instead of dropping";
    // The cut line is taken back: only whole lines in the file.
    EXPECT_TRUE(eventually([&] { return readFile(file) == "first\n"; }));

    limit.release();
    waiting.join();
    EXPECT_TRUE(written);
    ASSERT_TRUE(eventually([&] { return countLines(readFile(file)) == accepted + 2; }));
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "first");
    for (std::size_t i = 0; i < accepted; ++i)
    {
        ASSERT_TRUE(std::getline(in, line));
        ASSERT_EQ(line, padding + std::to_string(i));
    }
    std::getline(in, line);
    EXPECT_EQ(line, "last");
    // Only the message refused by the full queue.
    EXPECT_EQ(manager->lostMessages(), 1u);
}

TEST_F(StreamlogTest, AStopWhileTheDiskStaysFullCountsEveryLostLine)
{
    auto manager = makeManager();
    auto writer = manager->ensureAndGetWriter("stop", config("${DD}"), "log");
    const auto file = root / "stop" / "03.log";
    ASSERT_TRUE((*writer)("first"));
    ASSERT_TRUE(eventually([&] { return readFile(file) == "first\n"; }));

    FileSizeLimit limit(6);
    for (int i = 0; i < 100; ++i)
    {
        ASSERT_TRUE((*writer)("line " + std::to_string(i)));
    }
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(manager->lostMessages(), 0u) << "kept while writes are retried";
    // As at the engine's stop: nothing waits for space any more.
    manager->stopRetryingWrites();
    writer.reset();
    EXPECT_EQ(manager->lostMessages(), 100u);
    limit.release();
    EXPECT_EQ(readFile(file), "first\n");
}
