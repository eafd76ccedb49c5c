// Tests of channel retention: the count and size limits on own files only,
// a missing link, and pruning at rotation.
#include <sys/stat.h>

#include "retention.hpp"
#include "streamlogFixture.hpp"

using namespace streamlog;

namespace
{
// Checks which log files a retention pass deletes and which it leaves. Three tests lay out files
// of chosen ages, build a scope of limits over them and call deleteOldFiles directly, so the
// outcome rests on modification times, the hard link to the active file and the registry of files
// in flight. The last one writes through a real manager, moves the test clock day by day and waits
// for pruning to follow rotation.
void writeAged(const fs::path& file, const std::string& content, int ageSeconds)
{
    fs::create_directories(file.parent_path());
    // The stream is a temporary, closed at the end of this statement; data flushed after the time
    // is set below would make the file new again.
    std::ofstream(file) << content;
    const auto when = fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds);
    fs::last_write_time(file, when);
}

class RetentionTest : public StreamlogTest
{
protected:
    void SetUp() override
    {
        StreamlogTest::SetUp();
        dir = root / "ret";
        writeAged(dir / "2025" / "Mar" / "kelto-ret-09.log", "active", 0);
        // A second name for the same inode, so the file must exist before it.
        fs::create_hard_link(dir / "2025" / "Mar" / "kelto-ret-09.log", dir / "ret.log");
    }

    // A limit of 0 is no limit: scope(3, 0) keeps three files although their bytes exceed 0.
    RetentionScope scope(uint64_t maxFiles, uint64_t maxBytes)
    {
        return {dir, dir / "ret.log", maxFiles, maxBytes, "ret", inFlight,
                FileNaming("${YYYY}/${MMM}/kelto-${name}-${DD}", "ret", "log", false)};
    }

    fs::path dir;
    std::shared_ptr<InFlightRegistry> inFlight = std::make_shared<InFlightRegistry>();
};
} // namespace

TEST_F(RetentionTest, CountLimitDeletesOldestOwnFilesOnly)
{
    const auto feb = dir / "2025" / "Feb";
    writeAged(feb / "kelto-ret-01.log.gz", "1", 500);
    writeAged(feb / "kelto-ret-02.log.gz", "2", 400);
    writeAged(dir / "2025" / "Mar" / "kelto-ret-03-1.log.gz", "3", 300);
    writeAged(dir / "2025" / "Mar" / "kelto-ret-04.log", "4", 200);
    writeAged(dir / "2025" / "Mar" / "kelto-ret-05.log", "5", 100);
    // Older than all, but not the channel's, or being compressed.
    writeAged(dir / "notes.txt", "foreign", 1000);
    // The oldest file named like the channel's; it would go first if the registry did not hold it
    // back.
    writeAged(dir / "2025" / "Mar" / "kelto-ret-00.log", "compressing", 900);
    inFlight->add((dir / "2025" / "Mar" / "kelto-ret-00.log").string());

    // Five files count, 01 to 05; the active 09 and the registered 00 do not, so 5 - 3 = 2 go,
    // oldest first.
    deleteOldFiles(scope(3, 0));

    EXPECT_FALSE(fs::exists(feb / "kelto-ret-01.log.gz"));
    EXPECT_FALSE(fs::exists(feb / "kelto-ret-02.log.gz"));
    EXPECT_FALSE(fs::exists(feb)); // left empty, removed
    for (const auto* kept : {"2025/Mar/kelto-ret-03-1.log.gz", "2025/Mar/kelto-ret-04.log", "2025/Mar/kelto-ret-05.log",
                             "2025/Mar/kelto-ret-09.log", "ret.log", "notes.txt", "2025/Mar/kelto-ret-00.log"})
    {
        EXPECT_TRUE(fs::exists(dir / kept)) << kept;
    }
}

TEST_F(RetentionTest, SizeLimitThenCountLimit)
{
    writeAged(dir / "2025" / "Mar" / "kelto-ret-01.log", std::string(100, 'a'), 300);
    writeAged(dir / "2025" / "Mar" / "kelto-ret-02.log", std::string(100, 'b'), 200);
    writeAged(dir / "2025" / "Mar" / "kelto-ret-03.log", std::string(100, 'c'), 100);

    // 300 bytes against 250: the oldest goes; two remain within a count of 2.
    deleteOldFiles(scope(2, 250));
    EXPECT_FALSE(fs::exists(dir / "2025" / "Mar" / "kelto-ret-01.log"));
    EXPECT_TRUE(fs::exists(dir / "2025" / "Mar" / "kelto-ret-02.log"));

    // Size satisfied, count exceeded: only the count step deletes.
    deleteOldFiles(scope(1, 1000));
    EXPECT_FALSE(fs::exists(dir / "2025" / "Mar" / "kelto-ret-02.log"));
    EXPECT_TRUE(fs::exists(dir / "2025" / "Mar" / "kelto-ret-03.log"));
    EXPECT_TRUE(fs::exists(dir / "2025" / "Mar" / "kelto-ret-09.log"));
}

TEST_F(RetentionTest, MissingLinkDeletesNothing)
{
    writeAged(dir / "2025" / "Mar" / "kelto-ret-01.log", "old", 300);
    fs::remove(dir / "ret.log");
    // Without the link, 01 and the active 09 are two files against a limit of 1, yet the older one
    // must stay.
    deleteOldFiles(scope(1, 0));
    EXPECT_TRUE(fs::exists(dir / "2025" / "Mar" / "kelto-ret-01.log"));
}

TEST_F(StreamlogTest, RotationsPruneToMaxFilesKeepingTheActiveFile)
{
    auto manager = makeManager();
    // With no size limit and only the day in the pattern, each 24-hour step gives the next write a
    // new file.
    auto record = config("${name}-${DD}", 0, true);
    record.maxFiles = 2;
    auto writer = manager->ensureAndGetWriter("pruned", record, "log");
    const auto dir = root / "pruned";
    for (int day = 3; day <= 7; ++day)
    {
        ASSERT_TRUE((*writer)("day " + std::to_string(day)));
        // One compression at a time keeps the archives' times in day order.
        ASSERT_TRUE(eventually(
            [&] { return day == 3 || fs::exists(dir / fmt::format("pruned-{:02}.log.gz", day - 1)); }));
        advance(24h);
    }
    ASSERT_TRUE((*writer)("day 8"));
    // The limit of 2 leaves out the active 08, so 06 and 07 stay and 05 goes. Polled, since the
    // archives may appear and vanish after the write returns.
    ASSERT_TRUE(eventually(
        [&]
        {
            return fs::exists(dir / "pruned-06.log.gz") && fs::exists(dir / "pruned-07.log.gz")
                   && !fs::exists(dir / "pruned-05.log.gz");
        }));
    EXPECT_FALSE(fs::exists(dir / "pruned-03.log.gz"));
    EXPECT_TRUE(eventually([&] { return readFile(dir / "pruned-08.log") == "day 8\n"; }));
}
