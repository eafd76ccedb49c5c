// Tests of log rotation on a fake clock: daily and size rotations, counters, old archives
// removed, compressed archives, a full filesystem.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <shared/debug_op.h>
#include <shared/log_rotate.h>

#include <testkit/tempHome.hpp>

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace
{
time_t g_clock = 0;
time_t fakeNow()
{
    return g_clock;
}

time_t utc(int year, int month, int day, int hour, int minute)
{
    struct tm date {};
    date.tm_year = year - 1900;
    date.tm_mon = month - 1;
    date.tm_mday = day;
    date.tm_hour = hour;
    date.tm_min = minute;
    return timegm(&date);
}

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string gunzip(const fs::path& path)
{
    gzFile in = gzopen(path.c_str(), "rb");
    std::string out;
    char buffer[4096];
    int got = 0;
    while (in != nullptr && (got = gzread(in, buffer, sizeof buffer)) > 0)
    {
        out.append(buffer, static_cast<size_t>(got));
    }
    if (in != nullptr)
    {
        gzclose(in);
    }
    return out;
}

void put(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Files under logs/kelto, relative to it.
std::set<std::string> archives()
{
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(LOG_ARCHIVE_DIR))
    {
        if (entry.is_regular_file())
        {
            out.insert(fs::relative(entry.path(), LOG_ARCHIVE_DIR).string());
        }
    }
    return out;
}

class LogRotation : public testkit::TempHomeTest
{
protected:
    std::string m_oldTz;
    mode_t m_oldUmask = 0;

    void SetUp() override
    {
        testkit::TempHomeTest::SetUp();
        const char* tz = getenv("TZ");
        m_oldTz = tz != nullptr ? tz : "";
        setenv("TZ", "UTC", 1);
        tzset();
        fs::create_directories(LOG_ARCHIVE_DIR);
        static const kelto_clock_t clock {fakeNow, nullptr, nullptr};
        TEST_w_rotate_log_set_clock(&clock);
        m_oldUmask = umask(0007); // the module host's
        log_set_tag("rotation-test");
    }
    void TearDown() override
    {
        TEST_w_rotate_log_set_clock(nullptr);
        umask(m_oldUmask);
        if (m_oldTz.empty())
        {
            unsetenv("TZ");
        }
        else
        {
            setenv("TZ", m_oldTz.c_str(), 1);
        }
        tzset();
        testkit::TempHomeTest::TearDown();
    }
};

TEST_F(LogRotation, DailyRotationIsDatedTheDayBefore)
{
    struct Case
    {
        time_t now;
        std::string expected;
    };
    const Case cases[] = {
        {utc(2025, 3, 1, 0, 5), "2025/Feb/kelto-28"},
        {utc(2024, 3, 1, 0, 5), "2024/Feb/kelto-29"},
        {utc(2026, 1, 1, 12, 0), "2025/Dec/kelto-31"},
    };
    for (const auto& c : cases)
    {
        fs::remove_all(LOG_ARCHIVE_DIR);
        put(LOGFILE, "plain\n");
        put(LOGJSONFILE, "{}\n");
        g_clock = c.now;
        w_rotate_log(0, 400, 1, 0, 3);
        EXPECT_EQ(archives(), (std::set<std::string> {c.expected + ".json", c.expected + ".log"})) << c.expected;
        // The daemon's own lines go on into the archive until the move, then into a new file.
        EXPECT_THAT(slurp(fs::path(LOG_ARCHIVE_DIR) / (c.expected + ".log")),
                    StartsWith("plain\n"));
        EXPECT_THAT(slurp(LOGFILE), HasSubstr("Starting new log after rotation."));
        EXPECT_FALSE(fs::exists(LOGJSONFILE));
    }
    EXPECT_EQ(fs::status(fs::path(LOG_ARCHIVE_DIR) / "2025/Dec").permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_all);
}

TEST_F(LogRotation, CountersShiftOnlyWhenTheDayIsFull)
{
    g_clock = utc(2026, 5, 5, 10, 0);
    const fs::path day = fs::path(LOG_ARCHIVE_DIR) / "2026/May";
    struct Case
    {
        const char* name;
        std::set<std::string> before;
        int max;
        std::map<std::string, std::string> after; // archive -> content
    };
    const Case cases[] = {
        {"first", {}, 3, {{"kelto-05.log", "new"}}},
        {"next free", {"kelto-05.log"}, 3, {{"kelto-05.log", "kelto-05.log"}, {"kelto-05-001.log", "new"}}},
        {"full day shifts",
         {"kelto-05.log", "kelto-05-001.log", "kelto-05-002.log"},
         3,
         {{"kelto-05.log", "kelto-05-001.log"}, {"kelto-05-001.log", "kelto-05-002.log"}, {"kelto-05-002.log", "new"}}},
        {"one archive replaced", {"kelto-05.log"}, 1, {{"kelto-05.log", "new"}}},
        {"compressed counts",
         {"kelto-05.log", "kelto-05-001.log.gz"},
         3,
         {{"kelto-05.log", "kelto-05.log"}, {"kelto-05-001.log.gz", "kelto-05-001.log.gz"}, {"kelto-05-002.log", "new"}}},
        {"compressed shifts as compressed",
         {"kelto-05.log", "kelto-05-001.log.gz"},
         2,
         {{"kelto-05.log.gz", "kelto-05-001.log.gz"}, {"kelto-05-001.log", "new"}}},
        {"more than the limit takes the next counter",
         {"kelto-05.log", "kelto-05-001.log", "kelto-05-002.log"},
         2,
         {{"kelto-05.log", "kelto-05.log"},
          {"kelto-05-001.log", "kelto-05-001.log"},
          {"kelto-05-002.log", "kelto-05-002.log"},
          {"kelto-05-003.log", "new"}}},
    };
    for (const auto& c : cases)
    {
        fs::remove_all(LOG_ARCHIVE_DIR);
        for (const auto& name : c.before)
        {
            put(day / name, name);
        }
        put(LOGFILE, "new");
        w_rotate_log(0, 400, 0, 0, c.max);
        std::set<std::string> expectedNames;
        for (const auto& [name, content] : c.after)
        {
            expectedNames.insert("2026/May/" + name);
            EXPECT_THAT(slurp(day / name), StartsWith(content)) << c.name << ": " << name;
        }
        EXPECT_EQ(archives(), expectedNames) << c.name;
    }
}

TEST_F(LogRotation, SizeRotationTakesOneFileAndSkipsAnEmptyJsonLog)
{
    g_clock = utc(2026, 5, 5, 10, 0);
    const fs::path day = fs::path(LOG_ARCHIVE_DIR) / "2026/May";
    put(LOGFILE, "");
    put(LOGJSONFILE, "{}\n");
    w_rotate_log(0, 400, 0, 0, 3);
    EXPECT_EQ(archives(), std::set<std::string> {"2026/May/kelto-05.log"});
    EXPECT_TRUE(fs::exists(LOGJSONFILE));

    w_rotate_log(0, 400, 0, 1, 3);
    EXPECT_EQ(archives(), (std::set<std::string> {"2026/May/kelto-05.log", "2026/May/kelto-05.json"}));

    put(LOGJSONFILE, "");
    put(LOGFILE, "x");
    w_rotate_log(0, 400, 1, 0, 3);
    EXPECT_EQ(archives(), (std::set<std::string> {"2026/May/kelto-05.log", "2026/May/kelto-05.json",
                                                  "2026/May/kelto-04.log"}));
    EXPECT_TRUE(fs::exists(LOGJSONFILE));
}

TEST_F(LogRotation, OldArchivesAreRemovedAfterKeepDays)
{
    g_clock = utc(2026, 3, 10, 8, 0);
    const fs::path root(LOG_ARCHIVE_DIR);
    put(root / "2026/Mar/kelto-08.log.gz", "x");     // the day before yesterday
    put(root / "2026/Mar/kelto-08-001.json", "x");
    put(root / "2026/Mar/kelto-09.log", "x");        // yesterday
    put(root / "2026/Feb/kelto-28.json.gz", "x");
    put(root / "2025/Dec/kelto-31-002.log", "x");
    put(root / "2026/Mar/notes", "x");               // no archive name: kept
    put(root / "2026/notes.txt", "x");
    fs::create_directories(root / "tmp");
    put(root / "tmp/kelto-01.log", "x");

    testing::internal::CaptureStderr();
    remove_old_logs(1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(archives(), (std::set<std::string> {"2026/Mar/kelto-09.log", "2026/Mar/notes", "2026/notes.txt",
                                                  "tmp/kelto-01.log"}));
    EXPECT_THAT(log, HasSubstr("Unexpected folder 'logs/kelto/2026/notes.txt'"));
    EXPECT_THAT(log, Not(HasSubstr("tmp")));
    EXPECT_TRUE(fs::is_directory(root / "2025/Dec"));
}

TEST_F(LogRotation, CompressedArchivesReplaceThePlainOnes)
{
    g_clock = utc(2026, 5, 5, 10, 0);
    std::string big;
    for (int i = 0; i < 20000; ++i)
    {
        big += "line " + std::to_string(i) + "\n";
    }
    put(LOGFILE, big);
    w_rotate_log(1, 400, 0, 0, 3);
    EXPECT_EQ(umask(0007), 0007U);
    const fs::path archive = fs::path(LOG_ARCHIVE_DIR) / "2026/May/kelto-05.log.gz";
    EXPECT_EQ(archives(), std::set<std::string> {"2026/May/kelto-05.log.gz"});
    EXPECT_THAT(gunzip(archive), StartsWith(big));
    EXPECT_EQ(fs::status(archive).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(LogRotation, CompressionOntoAFullFilesystemKeepsTheSource)
{
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "needs root for a private mount namespace";
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // A small filesystem holding little more than the incompressible source.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", m_dir.c_str(), "tmpfs", 0, "size=256k") != 0)
        {
            _exit(2);
        }
        std::mt19937 random(7);
        std::string noise(200 * 1024, '\0');
        for (auto& c : noise)
        {
            c = static_cast<char>(random());
        }
        put(m_dir / "old.log", noise);
        const mode_t old = umask(0022);
        TV_CompressLog((m_dir / "old.log").c_str());
        const bool umaskKept = umask(old) == 0022;
        const bool sourceKept = slurp(m_dir / "old.log") == noise;
        size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(m_dir))
        {
            ++entries;
        }
        _exit(umaskKept && sourceKept && entries == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no tmpfs, 1: source lost, a file left behind or umask changed";
}

TEST_F(LogRotation, CompressionOfAMissingFileOrAnOverlongNameDoesNothing)
{
    TV_CompressLog("absent.log");
    EXPECT_FALSE(fs::exists("absent.log.gz"));
    const std::string longName = std::string(4090, 'n');
    testing::internal::CaptureStderr();
    TV_CompressLog(longName.c_str());
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("(1103): Could not open file"));
}
} // namespace
