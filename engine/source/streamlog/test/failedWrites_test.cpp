// Writes to a full disk: a small filesystem that fills, or a file size limit standing in for one.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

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

namespace
{
// Fills the filesystem of `dir` but for about `room` bytes.
bool fillBut(const fs::path& dir, off_t room)
{
    const int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
    const std::string block(4096, 'f');
    off_t size = 0;
    while (::write(fd, block.data(), block.size()) > 0)
    {
        size += static_cast<off_t>(block.size());
    }
    const bool filled = size > room && ::ftruncate(fd, size - room) == 0;
    ::close(fd);
    return filled;
}

// What a shipper tailing `file` sees: whether the file ever ended inside a line.
class TailingReader
{
public:
    explicit TailingReader(const fs::path& file)
        : m_fd(::open(file.c_str(), O_RDONLY))
        , m_thread([this] { tail(); })
    {
    }
    ~TailingReader() { stop(); }
    TailingReader(const TailingReader&) = delete;
    TailingReader& operator=(const TailingReader&) = delete;

    // The number of times the file was seen ending in a part line.
    int stop()
    {
        m_done = true;
        if (m_thread.joinable())
        {
            m_thread.join();
            ::close(m_fd);
        }
        return m_cutSeen;
    }

private:
    void tail()
    {
        while (!m_done)
        {
            struct stat status {};
            char last = '\n';
            if (::fstat(m_fd, &status) == 0 && status.st_size > 0 && ::pread(m_fd, &last, 1, status.st_size - 1) == 1
                && last != '\n')
            {
                ++m_cutSeen;
            }
        }
    }

    int m_fd;
    std::atomic<bool> m_done {false};
    int m_cutSeen {0};
    std::thread m_thread;
};
} // namespace

// In a child with its own mounts, the channel's directory a small tmpfs that fills.
TEST_F(StreamlogTest, AReaderTailingAFullDiskNeverSeesAPartLine)
{
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "needs root for a private mount namespace";
    }
    // The child gets this thread alone: the fixture's scheduler threads go first, so that no
    // lock one of them held (the allocator's among them) stays taken in the child for ever.
    scheduler->stop();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        const auto disk = root / "full";
        fs::create_directories(disk);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=128k") != 0)
        {
            _exit(2);
        }
        auto childScheduler = std::make_shared<scheduler::Scheduler>(1);
        childScheduler->start();
        auto manager = std::make_shared<streamlog::LogManager>(
            std::make_shared<testutils::MemoryStore>(),
            childScheduler,
            [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now.load())); });
        auto rules = config("${DD}");
        rules.basePath = disk;
        auto writer = manager->ensureAndGetWriter("tail", rules, "log");
        const auto file = disk / "tail" / "03.log";
        if (!(*writer)("first") || !eventually([&] { return readFile(file) == "first\n"; }) || !fillBut(disk, 6000))
        {
            _exit(3);
        }
        TailingReader reader(file);
        // Each batch more than the room left: every write, and every retry, would be cut.
        const std::string line(99, 'x');
        for (int i = 0; i < 200; ++i)
        {
            if (!(*writer)(std::string(line)))
            {
                _exit(3);
            }
        }
        // Ten retries.
        std::this_thread::sleep_for(1s);
        const int cutSeen = reader.stop();
        fs::remove(disk / "filler");
        std::string expected = "first\n";
        for (int i = 0; i < 200; ++i)
        {
            expected += line + "\n";
        }
        const bool allWritten = eventually([&] { return readFile(file) == expected; });
        writer.reset();
        manager.reset();
        childScheduler->stop();
        _exit(cutSeen > 0 ? 4 : allWritten ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no tmpfs, 3: set-up failed, 4: a part line seen, 5: lines lost";
}
