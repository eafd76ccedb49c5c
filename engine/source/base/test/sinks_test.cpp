// Tests of the log sinks: size, daily and interval rotation, compression, retention,
// the console split and the environment-configured logger.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <spdlog/details/log_msg.h>

#include <base/logging.hpp>
#include <base/logging/compress.hpp>
#include <base/logging/control.hpp>

#include "logging/customSink.hpp"
#include "logging/dailyRotatingFileSink.hpp"
#include "logging/rotatedFiles.hpp"
#include "loggingTestSupport.hpp"

namespace fs = std::filesystem;
using std::chrono::system_clock;
using logging::daily_rotating_file_sink;
using logging::RotatingSinkConfig;

namespace
{
// Builds a time point from local calendar fields through mktime, so the dates expected in file
// names hold in whatever time zone the test runs. The tm structure counts years from 1900 and
// months from 0: 2025 and 3 are stored as 125 and 2.
system_clock::time_point localTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // -1 lets mktime work out whether daylight saving applies on that date. The zero left by the
    // initialiser would declare standard time and could shift a summer time by an hour.
    tm.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&tm));
}

// Relies on the exit status of gzip's own integrity check: std::system gives 0 here only when the
// command ran and accepted the file. Its error text is discarded, since the boolean is the whole
// answer.
bool gzipAccepts(const fs::path& path)
{
    return std::system(("gzip -t '" + path.string() + "' 2>/dev/null").c_str()) == 0;
}

// Collects what gzip writes to a pipe, in blocks of up to 4096 bytes, until fread returns 0. If
// the pipe can't be opened the result is an empty string, so a test that expects empty content
// also checks gzipAccepts.
std::string gunzip(const fs::path& path)
{
    const std::string command = "gzip -dc '" + path.string() + "'";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r"))
    {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        {
            // The explicit length keeps null bytes and appends just the part of the buffer this
            // read filled.
            out.append(buffer, n);
        }
        ::pclose(pipe);
    }
    return out;
}

// The order of a directory_iterator is unspecified, so the names are sorted to make comparisons
// with a fixed vector stable. In byte order '-' comes before '.', which puts
// "engine-2025-03-14-1.log.gz" ahead of "engine.log".
std::vector<std::string> fileNames(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
    {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void touch(const fs::path& path, size_t size = 0)
{
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before the caller goes on. An existing file is cut to the new size.
    std::ofstream(path) << std::string(size, 'x');
}

// Gives each test its own directory and a clock that stands still until the test changes m_now.
class RotatingSinkTest : public ::testing::Test
{
protected:
    RotatingSinkConfig config(uint64_t maxFileSize, bool compression = false) const
    {
        // Filled by position, so the values must follow the field order of RotatingSinkConfig.
        // Tests that need another setting change the field by name afterwards.
        return RotatingSinkConfig {base(), maxFileSize, 0, 0, 0, 0, false, 0, compression, 5};
    }

    std::unique_ptr<daily_rotating_file_sink> makeSink(const RotatingSinkConfig& cfg)
    {
        // The lambda reads m_now through this at each call, so assigning m_now moves the sink's
        // clock without rebuilding the sink. A sink must therefore not outlive the fixture.
        auto sink = std::make_unique<daily_rotating_file_sink>(cfg, [this] { return m_now; });
        // With this pattern a line is the bare text and a line end, so "abcd" takes 5 bytes and
        // the tests can work out file sizes by hand.
        sink->set_pattern("%v");
        return sink;
    }

    // Hands the sink a message with a chosen time, without going through a logger. The flush makes
    // the text readable from the file as soon as the call returns.
    static void write(daily_rotating_file_sink& sink, system_clock::time_point time, std::string_view text)
    {
        sink.log(spdlog::details::log_msg(time, {}, "default", spdlog::level::info, text));
        sink.flush();
    }

    std::string base() const { return (m_dir.path() / "engine.log").string(); }
    std::string read(const std::string& name) const { return logtest::readFile(m_dir.path() / name); }

    logtest::TempDir m_dir;
    // Noon is far from midnight, so the size tests, whose messages are at most a second later,
    // don't meet a daily rotation.
    system_clock::time_point m_now = localTime(2025, 3, 14, 12, 0, 0);
};
} // namespace

TEST_F(RotatingSinkTest, RotatesBeforeAWriteThatWouldPassTheSize)
{
    // The limit is inclusive. Two lines of 5 bytes fill it to exactly 10; the third would make 15,
    // so the file is renamed first and the third line starts a new one.
    auto sink = makeSink(config(10));
    const auto t = m_now + std::chrono::seconds(1);
    write(*sink, t, "abcd");
    write(*sink, t, "efgh"); // exactly 10 bytes: no rotation
    EXPECT_FALSE(fs::exists(m_dir.path() / "engine-2025-03-14-1.log"));
    write(*sink, t, "ijkl");
    EXPECT_EQ(read("engine-2025-03-14-1.log"), "abcd\nefgh\n");
    EXPECT_EQ(read("engine.log"), "ijkl\n");

    // A name taken by a compressed file is skipped.
    touch(m_dir.path() / "engine-2025-03-14-2.log.gz");
    // engine.log already holds the 5 bytes of "ijkl", so this line brings it to 10 and the next
    // one rotates. Index 1 is used and 2 exists as .gz, which leaves 3.
    write(*sink, t, "mnop");
    write(*sink, t, "qrst");
    EXPECT_EQ(read("engine-2025-03-14-3.log"), "ijkl\nmnop\n");
}

TEST_F(RotatingSinkTest, ZeroSizeRotatesBeforeEveryMessageAndNameWithoutDot)
{
    // With a limit of 0 even the first message is too large, so the still empty live file is
    // rotated before it. That is why file 1 is empty, "one" ends up in file 2 and "two" stays in
    // the live file.
    auto cfg = config(0);
    // Without an extension, the date and index simply go at the end of the name.
    cfg.filename = (m_dir.path() / "engine").string();
    auto sink = makeSink(cfg);
    write(*sink, m_now, "one");
    write(*sink, m_now, "two");
    EXPECT_EQ(read("engine-2025-03-14-1"), "");
    EXPECT_EQ(read("engine-2025-03-14-2"), "one\n");
    EXPECT_EQ(read("engine"), "two\n");
}

TEST_F(RotatingSinkTest, DailyRotationAtMidnightUsesTheNewDate)
{
    // The clock is moved before the sink is made, so the sink starts its life one minute before
    // midnight.
    m_now = localTime(2025, 3, 14, 23, 59, 0);
    auto sink = makeSink(config(1000));
    write(*sink, localTime(2025, 3, 14, 23, 59, 30), "late");
    EXPECT_EQ(fileNames(m_dir.path()), std::vector<std::string> {"engine.log"});

    // Clock and message time both pass midnight. The rotated file is named after the new day,
    // 2025-03-15, although the line in it was written on the 14th.
    m_now = localTime(2025, 3, 15, 0, 0, 1);
    write(*sink, m_now, "early");
    // A second message after midnight must not rotate again: both lines are expected in the live
    // file.
    write(*sink, m_now + std::chrono::seconds(1), "later");
    EXPECT_EQ(read("engine-2025-03-15-1.log"), "late\n");
    EXPECT_EQ(read("engine.log"), "early\nlater\n");
}

TEST_F(RotatingSinkTest, IntervalRotation)
{
    auto cfg = config(1000);
    cfg.rotationInterval = 60;
    cfg.rotationHour = 24; // not checked with an interval
    auto sink = makeSink(cfg);
    // The interval runs from noon, when the sink was made. A message at 59 seconds still goes to
    // the old file, and one at exactly 60 seconds rotates first.
    write(*sink, m_now + std::chrono::seconds(59), "a");
    write(*sink, m_now + std::chrono::seconds(60), "b");
    EXPECT_EQ(read("engine-2025-03-14-1.log"), "a\n");
}

TEST_F(RotatingSinkTest, BadSettingsAreRefused)
{
    // One setting to spoil in a valid configuration, and the start of the error text it must
    // cause.
    struct Case
    {
        std::function<void(RotatingSinkConfig&)> change;
        const char* message;
    };
    const std::vector<Case> cases {
        {[](auto& c) { c.rotationInterval = -1; },
         "daily_rotating_file_sink: Invalid rotation interval (must be >= 0)"},
        {[](auto& c) { c.rotationHour = 24; }, "daily_rotating_file_sink: Invalid rotation time"},
        {[](auto& c) { c.rotationMinute = 60; }, "daily_rotating_file_sink: Invalid rotation time"},
        {[](auto& c) { c.rotationHour = -1; }, "daily_rotating_file_sink: Invalid rotation time"},
        {[](auto& c)
         {
             // The level is checked only while compression is on, so this case has to set both
             // fields; the end of the test shows level 10 accepted with compression off.
             c.compressionEnabled = true;
             c.compressionLevel = 10;
         },
         "daily_rotating_file_sink: Invalid compression level (must be 0-9)"},
        {[this](auto& c) { c.filename = (m_dir.path() / "missing/engine.log").string(); },
         "daily_rotating_file_sink: Parent directory does not exist: "},
    };
    for (const auto& c : cases)
    {
        // Each case starts from a fresh valid configuration, so a refusal can come only from the
        // one change made to it.
        auto cfg = config(10);
        c.change(cfg);
        try
        {
            daily_rotating_file_sink sink(cfg);
            ADD_FAILURE() << c.message;
        }
        catch (const spdlog::spdlog_ex& e)
        {
            // Comparing the start is enough for the fixed messages and leaves room for what may
            // follow the colon in the parent directory one.
            EXPECT_THAT(e.what(), ::testing::StartsWith(c.message));
        }
    }
    auto accepted = config(10);
    accepted.compressionLevel = 10; // compression off
    EXPECT_NO_THROW(daily_rotating_file_sink {accepted});
}

TEST_F(RotatingSinkTest, CompressesRotatedFilesAndDrainsOnDestruction)
{
    auto sink = makeSink(config(10, true));
    write(*sink, m_now, "abcd");
    write(*sink, m_now, "efgh");
    write(*sink, m_now, "ijkl");
    // Destroying the sink has to wait for pending compression. The listing straight after it would
    // otherwise still show the plain rotated file or a half-written .gz.
    sink.reset();
    EXPECT_EQ(fileNames(m_dir.path()), (std::vector<std::string> {"engine-2025-03-14-1.log.gz", "engine.log"}));
    EXPECT_TRUE(gzipAccepts(m_dir.path() / "engine-2025-03-14-1.log.gz"));
    EXPECT_EQ(gunzip(m_dir.path() / "engine-2025-03-14-1.log.gz"), "abcd\nefgh\n");
}

TEST_F(RotatingSinkTest, RetentionRemovesOldestByCountThenSize)
{
    const fs::path d = m_dir.path();
    // Indexes 9 and 10 of the same day test that the order is numeric: as text, "10" would sort
    // before "9" and the wrong file would count as older. Plain and compressed names are mixed
    // because both count as rotated files.
    for (const char* name : {"engine-2025-01-01-1.log",
                             "engine-2025-01-01-2.log.gz",
                             "engine-2025-01-02-9.log",
                             "engine-2025-01-02-10.log.gz",
                             "engine-2025-01-03-1.log"})
    {
        touch(d / name, 10);
    }
    // Near misses that must survive: an index that isn't a number, month 13, day 0, no index at
    // all, another base name, and the live file itself.
    const std::vector<std::string> ignored {"engine-2025-01-01-x.log",
                                            "engine-2025-13-01-1.log",
                                            "engine-2025-01-00-1.log",
                                            "engine-2025-01-01-.log",
                                            "other-2025-01-01-1.log",
                                            "engine.log"};
    for (const auto& name : ignored)
    {
        touch(d / name, 10);
    }

    // At most three files, and a size of 0 sets no size limit. Of the five rotated files the two
    // from 2025-01-01 are the oldest and go, the compressed one included.
    logging::removeOldRotatedFiles(base(), 3, 0);
    std::vector<std::string> expected = ignored;
    expected.insert(expected.end(), {"engine-2025-01-02-9.log", "engine-2025-01-02-10.log.gz", "engine-2025-01-03-1.log"});
    // The names were appended out of order, and fileNames returns a sorted list.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(fileNames(d), expected);

    // A limit below the newest file's size removes every rotated file.
    logging::removeOldRotatedFiles(base(), 0, 5);
    std::vector<std::string> onlyIgnored = ignored;
    std::sort(onlyIgnored.begin(), onlyIgnored.end());
    EXPECT_EQ(fileNames(d), onlyIgnored);
}

TEST(CompressFileTest, CompressesAndReportsFailures)
{
    logtest::TempDir dir;
    // compressFile takes this flag by the caller's choice of running or stopping; it stays true
    // until the cancellation case below clears it.
    std::atomic<bool> running {true};
    const fs::path input = dir.path() / "in.log";
    std::string content;
    // Makes 48,890 bytes of text, so the round trip covers far more than a line or two.
    for (int i = 0; i < 5000; ++i)
    {
        content += "line " + std::to_string(i) + "\n";
    }
    std::ofstream(input) << content;

    const std::string output = (dir.path() / "in.log.gz").string();
    logging::compressFile(input, output, 9, running);
    EXPECT_TRUE(gzipAccepts(output));
    EXPECT_EQ(gunzip(output), content);

    // Turns the outcome of a call into text to compare. The marker for no exception equals none of
    // the expected messages, so a call that wrongly succeeds fails the comparison too.
    const auto message = [&](const fs::path& in, const std::string& out, int level)
    {
        try
        {
            logging::compressFile(in, out, level, running);
        }
        catch (const std::runtime_error& e)
        {
            return std::string(e.what());
        }
        return std::string("<no exception>");
    };
    EXPECT_EQ(message(dir.path() / "none", output, 5), "Input file does not exist: " + (dir.path() / "none").string());
    EXPECT_EQ(message(input, output, 10), "Invalid compression level: 10. Must be between 0 and 9.");
    // The last block is written at close; its failure must not pass for success.
    const fs::path small = dir.path() / "small.log";
    std::ofstream(small) << "short\n";
    // On Linux /dev/full can be opened, but writes to it fail for lack of space. With so short an
    // input the failure comes only when the buffered data is written out.
    EXPECT_EQ(message(small, "/dev/full", 5), "Error writing to compressed file: /dev/full");

    // From here on the flag asks for a stop. A cancelled compression must throw and leave no
    // partial output behind.
    running = false;
    const std::string cancelled = (dir.path() / "cancelled.gz").string();
    EXPECT_EQ(message(input, cancelled, 5), "Compression cancelled for: " + input.string());
    EXPECT_FALSE(fs::exists(cancelled));

    const fs::path empty = dir.path() / "empty.log";
    touch(empty);
    const std::string emptyOut = (dir.path() / "empty.log.gz").string();
    // The flag is still false, yet an empty input succeeds and gives a valid gzip file that
    // unpacks to nothing.
    logging::compressFile(empty, emptyOut, 5, running);
    EXPECT_TRUE(gzipAccepts(emptyOut));
    EXPECT_EQ(gunzip(emptyOut), "");
}

TEST(CustomSinkTest, SplitsLevelsBetweenStreams)
{
    logging::CustomSink sink;
    sink.set_pattern("%l %v");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Levels below warn go to stdout, warn and the higher ones tried here to stderr; off is the
    // highest value in spdlog's level order, so it lands with the warnings.
    for (auto level : {spdlog::level::debug, spdlog::level::info, spdlog::level::warn, spdlog::level::off})
    {
        sink.log(spdlog::details::log_msg("default", level, "m"));
    }
    sink.flush();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "debug m\ninfo m\n");
    EXPECT_EQ(err, "warning m\noff m\n");
}

namespace
{
struct RotatedSet
{
    // The map keeps its keys in ascending order, so walking it visits the files from oldest to
    // newest index.
    std::map<uint64_t, std::string> compressed; // index -> name
    int plain = 0;
};

RotatedSet rotatedIn(const fs::path& dir)
{
    RotatedSet set;
    for (const auto& name : fileNames(dir))
    {
        // The live file carries no index and would give std::stoull nothing to parse.
        if (name == "verdictd.log")
        {
            continue;
        }
        // Only the length of this text matters, 20 characters. std::stoull then stops at the first
        // character that isn't a digit, so "12.log.gz" gives 12.
        const size_t indexStart = std::string("verdictd-YYYY-MM-DD-").size();
        const uint64_t index = std::stoull(name.substr(indexStart));
        // The casts to void give both branches of the conditional the same type.
        name.ends_with(".gz") ? void(set.compressed[index] = name) : void(++set.plain);
    }
    return set;
}

// Standalone logging set up from the environment, in a re-executed child.
void runEnvironmentConfiguredLogger(const fs::path& dir)
{
    ::setenv("KELTO_ENGINE_STANDALONE", "true", 1);
    ::setenv("KELTO_STANDALONE_LOG_FILE_PATH", (dir / "verdictd.log").c_str(), 1);
    ::setenv("KELTO_STANDALONE_LOG_MAX_FILE_SIZE", "200", 1);
    ::setenv("KELTO_STANDALONE_LOG_MAX_FILES", "3", 1);
    ::setenv("KELTO_STANDALONE_LOG_COMPRESSION_LEVEL", "6", 1);
    // The configuration is read from the environment, so the variables above have to be set before
    // this call.
    logging::start(logging::getStandaloneLogConfig());
    for (int i = 1; i <= 40; ++i)
    {
        // Two digits with a leading zero let the parent read a fixed width of two characters for
        // each number.
        LOG_INFO("line {:02d}", i);
    }
    // Let the worker finish compressing and pruning before the stop abandons it.
    for (int i = 0; i < 1000; ++i)
    {
        const RotatedSet set = rotatedIn(dir);
        // The wait ends when no plain rotated file is left and three compressed ones remain. It
        // gives up after 1000 rounds of 10 ms, at least 10 seconds, and the parent's checks then
        // decide.
        if (set.plain == 0 && set.compressed.size() == 3)
        {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    logging::stop();
    // The death test expects the child to exit with 0; returning from this function instead would
    // count as a failure.
    std::exit(0);
}
} // namespace

TEST(StandaloneRotationTest, EnvironmentConfiguredLoggerRotatesCompressesAndPrunes)
{
    // In this style the child starts the test program again and runs this test from its top, so it
    // passes through the directory choice below as well.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The re-executed child finds the parent's directory in the environment.
    constexpr const char* kDirVar = "KELTO_LOGTEST_ROTATION_DIR";
    std::optional<logtest::TempDir> own;
    fs::path dir;
    if (const char* inherited = std::getenv(kDirVar))
    {
        dir = inherited;
    }
    else
    {
        own.emplace();
        dir = own->path();
    }
    {
        logtest::ScopedEnv shared(kDirVar, dir.c_str());
        // The child must exit with 0 and, by the pattern "^$", write nothing to stderr.
        EXPECT_EXIT(runEnvironmentConfiguredLogger(dir), ::testing::ExitedWithCode(0), "^$");
    }

    const RotatedSet set = rotatedIn(dir);
    EXPECT_EQ(set.plain, 0);
    // An ASSERT, because the last check dereferences both ends of the map.
    ASSERT_EQ(set.compressed.size(), 3u);
    std::string kept;
    // Ascending index is the order of writing, so joining the files this way and adding the live
    // file last restores the log's sequence.
    for (const auto& [index, name] : set.compressed)
    {
        EXPECT_TRUE(gzipAccepts(dir / name)) << name;
        kept += gunzip(dir / name);
    }
    kept += logtest::readFile(dir / "verdictd.log");

    // What is kept is the newest run of lines, ending with the last one.
    std::vector<int> numbers;
    for (size_t pos = kept.find("info: line "); pos != std::string::npos; pos = kept.find("info: line ", pos + 1))
    {
        // "info: line " has 11 characters, so the two digits of the number start at pos + 11.
        numbers.push_back(std::stoi(kept.substr(pos + 11, 2)));
    }
    ASSERT_FALSE(numbers.empty());
    // A first number above 1 shows that old lines were pruned, and a last number of 40 that the
    // end of the log survived.
    EXPECT_GT(numbers.front(), 1);
    EXPECT_EQ(numbers.back(), 40);
    for (size_t i = 1; i < numbers.size(); ++i)
    {
        EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
    }
    // Three distinct indexes that span 2 have no gap, for example 5, 6 and 7.
    EXPECT_EQ(set.compressed.begin()->first + 2, set.compressed.rbegin()->first);
}
