// Tests of stream log channels on a test clock: writes through the link, size and time
// rotation, name reuse, restarts, failed rotations and local midnight.
#include <cstdlib>

#include "streamlogFixture.hpp"

using streamlog::LogManager;

namespace
{
// Enough for the worker to have looked at the queue after the last write.
bool fileHolds(const fs::path& file, const std::string& content)
{
    // A write that returns true is only queued and the worker writes it later, so the file is
    // polled. The whole content is compared, so a missing or misplaced line keeps it from
    // matching.
    return eventually([&] { return readFile(file) == content; });
}

// One mebibyte and one line more: 1025 lines of 1024 bytes with their line ends.
void writeMebibyteAndALine(streamlog::WriterEvent& writer)
{
    const std::string line(1023, 'x');
    for (int i = 0; i < 1025; ++i)
    {
        // A refused line is tried again, since the sizes checked afterwards need all 1025 lines.
        // Each try gets its own copy, so `line` stays whole for the next one.
        while (!writer(std::string(line)))
        {
            std::this_thread::yield();
        }
    }
}
} // namespace

TEST_F(StreamlogTest, WritersFillTheCurrentFileThroughTheLink)
{
    auto manager = makeManager();
    auto writer = manager->ensureAndGetWriter("events", config("${YYYY}/${MMM}/kelto-${name}-${DD}"), "json");
    const auto file = root / "events" / "2025" / "Mar" / "kelto-events-03.json";
    // The link sits directly in the channel's folder under the channel's name, whatever folders
    // the pattern makes below it.
    const auto link = root / "events" / "events.json";

    EXPECT_TRUE((*writer)("first"));
    EXPECT_TRUE((*writer)(""));
    EXPECT_TRUE((*writer)("second"));
    // The empty message is accepted but leaves no line: nothing stands between the two others.
    ASSERT_TRUE(fileHolds(file, "first\nsecond\n"));
    // Equal inodes show that the link leads to the current file itself and not to a copy of it.
    EXPECT_EQ(inodeOf(link), inodeOf(file));
    EXPECT_EQ(manager->getActiveWriterCount("events"), 1U);
}

TEST_F(StreamlogTest, SizeRotationHappensBeforeTheMessageThatWouldPassTheLimit)
{
    auto manager = makeManager();
    // maxSize 1 becomes 1 MiB and the pattern gets "-${counter}".
    auto writer = manager->ensureAndGetWriter("sized", config("${name}-${DD}", 1), "log");
    writeMebibyteAndALine(*writer);
    const auto first = root / "sized" / "sized-03-0.log";
    const auto second = root / "sized" / "sized-03-1.log";
    ASSERT_TRUE(eventually([&] { return fs::exists(second) && fs::file_size(second) == 1024; }));
    EXPECT_EQ(fs::file_size(first), 1048576U);
    EXPECT_EQ(inodeOf(root / "sized" / "sized.log"), inodeOf(second));
}

TEST_F(StreamlogTest, TimeRotationFollowsTheClockAndCompressesTheOldFile)
{
    auto manager = makeManager();
    auto writer = manager->ensureAndGetWriter("daily", config("kelto-${name}-${DD}", 0, true), "log");
    const auto dir = root / "daily";
    ASSERT_TRUE((*writer)("day three"));
    ASSERT_TRUE(fileHolds(dir / "kelto-daily-03.log", "day three\n"));

    // An hour later the name is the same: no rotation.
    advance(1h);
    ASSERT_TRUE((*writer)("still three"));
    ASSERT_TRUE(fileHolds(dir / "kelto-daily-03.log", "day three\nstill three\n"));

    // Now 25 hours after the start, so the day in the name goes from 03 to 04 and the next message
    // needs another file.
    advance(24h);
    ASSERT_TRUE((*writer)("day four"));
    ASSERT_TRUE(fileHolds(dir / "kelto-daily-04.log", "day four\n"));
    EXPECT_EQ(inodeOf(dir / "daily.log"), inodeOf(dir / "kelto-daily-04.log"));

    const auto archive = dir / "kelto-daily-03.log.gz";
    // Waits for the plain file to go as well as for the archive to appear, so that the checks
    // below read a finished archive.
    ASSERT_TRUE(eventually([&] { return fs::exists(archive) && !fs::exists(dir / "kelto-daily-03.log"); }));
    EXPECT_EQ(std::system(("gzip -t " + archive.string()).c_str()), 0);
    // The shell strips the line end that closes the output of gzip, which is why the expected text
    // has none after its last line.
    EXPECT_EQ(std::system(("test \"$(gzip -dc " + archive.string() + ")\" = \"$(printf 'day three\\nstill three')\"").c_str()),
              0);
}

TEST_F(StreamlogTest, RotationNeverReusesANameThatExistsOrWasArchived)
{
    const auto dir = root / "repeat";
    fs::create_directories(dir);
    // Files of an earlier month with the same day number.
    std::ofstream(dir / "kelto-repeat-04.log") << "old\n";
    // Only the archive of suffix 1 exists, without its plain file: the name must count as taken
    // all the same, or a later compression would meet the old archive.
    std::ofstream(dir / "kelto-repeat-04-1.log.gz") << "old archive";

    auto manager = makeManager();
    auto writer = manager->ensureAndGetWriter("repeat", config("kelto-${name}-${DD}", 0, true), "log");
    ASSERT_TRUE((*writer)("three"));
    ASSERT_TRUE(fileHolds(dir / "kelto-repeat-03.log", "three\n"));
    advance(24h);
    ASSERT_TRUE((*writer)("four"));
    // The plain name is taken by a file and suffix 1 by an archive, so the first free one is 2.
    ASSERT_TRUE(fileHolds(dir / "kelto-repeat-04-2.log", "four\n"));
    EXPECT_EQ(readFile(dir / "kelto-repeat-04.log"), "old\n");
    EXPECT_EQ(readFile(dir / "kelto-repeat-04-1.log.gz"), "old archive");

    // The suffixed file is the period's file: another message stays in it.
    advance(1h);
    ASSERT_TRUE((*writer)("four again"));
    ASSERT_TRUE(fileHolds(dir / "kelto-repeat-04-2.log", "four\nfour again\n"));
}

TEST_F(StreamlogTest, CounterRotationsSkipNamesThatExistOrWereArchived)
{
    const auto dir = root / "counted";
    fs::create_directories(dir);
    // Names taken before the channel starts: counter 1 of the 3rd, which the size rotation would
    // use next, and counter 0 of the 4th, where the time rotation begins.
    std::ofstream(dir / "counted-03-1.log.gz") << "archive";
    std::ofstream(dir / "counted-04-0.log") << "foreign\n";

    auto manager = makeManager();
    auto writer = manager->ensureAndGetWriter("counted", config("${name}-${DD}", 1, true), "log");
    writeMebibyteAndALine(*writer);
    // By size: counter 1 has an archive, so 2.
    const auto second = dir / "counted-03-2.log";
    ASSERT_TRUE(eventually([&] { return fs::exists(second) && fs::file_size(second) == 1024; }));
    EXPECT_EQ(readFile(dir / "counted-03-1.log.gz"), "archive");

    // By time: counter 0 again, which exists.
    advance(24h);
    ASSERT_TRUE((*writer)("four"));
    ASSERT_TRUE(fileHolds(dir / "counted-04-1.log", "four\n"));
    EXPECT_EQ(readFile(dir / "counted-04-0.log"), "foreign\n");
}

TEST_F(StreamlogTest, RestartContinuesTheStoredFileAndCounter)
{
    const auto dir = root / "restart";
    {
        auto manager = makeManager();
        auto writer = manager->ensureAndGetWriter("restart", config("${name}-${DD}-${counter}", 1048576), "log");
        ASSERT_TRUE((*writer)("run one"));
        ASSERT_TRUE(fileHolds(dir / "restart-03-0.log", "run one\n"));
    }
    {
        // The second manager shares only the store and the folder with the first. It has to find
        // the recorded file there and append to it, instead of treating counter 0 as taken and
        // moving on to 1.
        auto manager = makeManager();
        auto writer = manager->ensureAndGetWriter("restart", config("${name}-${DD}-${counter}", 1048576), "log");
        ASSERT_TRUE((*writer)("run two"));
        ASSERT_TRUE(fileHolds(dir / "restart-03-0.log", "run one\nrun two\n"));
    }
    // Stored file gone: counter 0 again, skipping names that exist.
    fs::remove(dir / "restart-03-0.log");
    std::ofstream(dir / "restart-03-0.log.gz") << "archived";
    std::ofstream(dir / "restart-03-1.log") << "foreign\n";
    auto manager = makeManager();
    auto compressed = config("${name}-${DD}-${counter}", 1048576, true);
    auto writer = manager->ensureAndGetWriter("restart", compressed, "log");
    ASSERT_TRUE((*writer)("run three"));
    // Counter 0 is taken by its archive and counter 1 by a plain file, so the search that begins
    // at 0 ends at 2.
    ASSERT_TRUE(fileHolds(dir / "restart-03-2.log", "run three\n"));
    EXPECT_EQ(readFile(dir / "restart-03-1.log"), "foreign\n");
}

TEST_F(StreamlogTest, LastWriterGoingAwayWritesWhatItQueued)
{
    auto manager = makeManager();
    const auto file = root / "drain" / "drain-03.log";
    std::string expected;
    {
        auto writer = manager->ensureAndGetWriter("drain", config("${name}-${DD}"), "log");
        for (int i = 0; i < 2000; ++i)
        {
            ASSERT_TRUE((*writer)("line " + std::to_string(i)));
            expected += "line " + std::to_string(i) + "\n";
        }
    }
    // Read once, without polling: the writer's destruction at the end of the block must return
    // only after the worker has written the whole queue, in order.
    EXPECT_EQ(readFile(file), expected);
    // The channel outlives its last writer: it answers with a count of 0, where a channel that was
    // dropped throws.
    EXPECT_EQ(manager->getActiveWriterCount("drain"), 0U);

    // A new writer starts a fresh worker on the same file.
    auto writer = manager->ensureAndGetWriter("drain", config("${name}-${DD}"), "log");
    ASSERT_TRUE((*writer)("after"));
    ASSERT_TRUE(fileHolds(file, expected + "after\n"));
}

TEST_F(StreamlogTest, WritersOfChannelsDroppedAtShutdownAreRefused)
{
    auto manager = makeManager();
    auto writer = manager->ensureAndGetWriter("shut", config("${name}-${DD}"), "log");
    ASSERT_TRUE((*writer)("before"));
    // The writer is still held here, so the shutdown cannot rely on the last writer going away to
    // have the queue written.
    manager->requestShutdown();
    // Also read without polling: what was queued is in the file by the time the shutdown returns.
    EXPECT_EQ(readFile(root / "shut" / "shut-03.log"), "before\n");
    EXPECT_FALSE((*writer)("after"));
    // The channel is no longer known to the manager, which is an error here and not a count of 0.
    EXPECT_THROW(manager->getActiveWriterCount("shut"), std::runtime_error);
    // A repeated shutdown finds no channels left and must pass quietly.
    manager->requestShutdown();
}

TEST_F(StreamlogTest, FailedRotationPutsTheChannelInError)
{
    auto manager = makeManager();
    // The day is a folder in this pattern, so each rotation by time has to make a new directory.
    auto writer = manager->ensureAndGetWriter("broken", config("${DD}/${name}"), "log");
    ASSERT_TRUE((*writer)("three"));
    ASSERT_TRUE(fileHolds(root / "broken" / "03" / "broken.log", "three\n"));
    // The next day's directory cannot be made: a file stands in its place.
    std::ofstream(root / "broken" / "04") << "";
    advance(24h);
    // Still accepted: the rotation fails on the worker, after the message was queued.
    ASSERT_TRUE((*writer)("four"));
    // The error shows only once the worker has met it, so messages are sent until one is refused.
    // Those accepted before that must not end up in the old file, which is compared below.
    ASSERT_TRUE(eventually([&] { return !(*writer)("refused"); }));
    EXPECT_THROW(manager->ensureAndGetWriter("broken", config("${DD}/${name}"), "log"), std::runtime_error);
    EXPECT_EQ(readFile(root / "broken" / "03" / "broken.log"), "three\n");
    // The old file stays recorded.
    auto doc = store->readDoc(base::Name("streamlog/broken/0"));
    // The record must name the last file that was really opened, not the one whose directory could
    // not be made, since a restart continues from it.
    ASSERT_TRUE(std::holds_alternative<json::Json>(doc));
    EXPECT_EQ(std::get<json::Json>(doc).getString("/last_current"), (root / "broken" / "03" / "broken.log").string());
}

TEST_F(StreamlogTest, LocalMidnightRotatesInHalfHourZones)
{
    setenv("TZ", "Asia/Kolkata", 1); // UTC+05:30
    // The C library rereads TZ here, so that local dates follow the zone just set.
    tzset();
    now = START + 8 * 3600 + 20 * 60; // 18:20 UTC, 23:50 local on the 3rd
    auto manager = makeManager();
    auto writer = manager->ensureAndGetWriter("zone", config("${name}-${DD}"), "log");
    ASSERT_TRUE((*writer)("late"));
    ASSERT_TRUE(fileHolds(root / "zone" / "zone-03.log", "late\n"));
    advance(20min); // same UTC hour, past local midnight
    // It is now 18:40 UTC, which is 00:10 on the 4th in this zone. A date looked up again only
    // when the UTC hour changes would leave this message in the file of the 3rd.
    ASSERT_TRUE((*writer)("early"));
    ASSERT_TRUE(fileHolds(root / "zone" / "zone-04.log", "early\n"));
}

TEST_F(StreamlogTest, ClockSteppingBackADayWritesIntoTheOlderDatesFile)
{
    auto manager = makeManager();
    auto writer = manager->ensureAndGetWriter("back", config("${name}-${DD}"), "log");
    const auto dir = root / "back";
    ASSERT_TRUE((*writer)("three"));
    ASSERT_TRUE(fileHolds(dir / "back-03.log", "three\n"));
    advance(24h);
    ASSERT_TRUE((*writer)("four"));
    ASSERT_TRUE(fileHolds(dir / "back-04.log", "four\n"));

    // The clock goes back a day: the events are the 3rd's, not the file's date.
    advance(-24h);
    ASSERT_TRUE((*writer)("three again"));
    // The file of the 3rd still exists, and a rotation does not reopen an existing name even when
    // this same channel wrote it, so the first free suffix, 1, is used.
    ASSERT_TRUE(fileHolds(dir / "back-03-1.log", "three again\n"));
    // Neither earlier file has grown: the message went to the new one alone.
    EXPECT_EQ(readFile(dir / "back-04.log"), "four\n");
    EXPECT_EQ(readFile(dir / "back-03.log"), "three\n");
}
