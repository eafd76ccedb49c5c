// Tests of the log front end: manager-mode levels, tags, format errors, the log hook, the
// printf callback, the standalone settings and the default logger.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <filesystem>
#include <regex>
#include <stdexcept>

#include <base/logging.hpp>
#include <base/logging/control.hpp>
#include <base/logging/managerLog.hpp>
#include <log_hook/logHook.hpp>

#include "loggingTestSupport.hpp"
#include "logging/standaloneConfigReader.hpp"

using ::testing::HasSubstr;
using logging::Level;

namespace
{
// Manager mode (the test process never sets KELTO_ENGINE_STANDALONE): lines go
// only to the captured standard-error copy.
class FrontEndTest : public ::testing::Test
{
protected:
    // The fake dependencies make each line predictable: the time is always "T", the pid 1, and the
    // text goes to m_lines. With writePlain off no plain log file is touched, so the tests need no
    // temporary directory.
    void SetUp() override
    {
        base::logging::ManagerLogConfig config;
        config.writePlain = false;
        base::logging::ManagerLogDeps deps;
        deps.timestamp = [] { return std::string("T"); };
        deps.getPid = [] { return 1; };
        deps.write = [this](int, const char* data, size_t size) -> ssize_t
        {
            // The descriptor is ignored because standard error is the one output in use here.
            // Returning the full size tells the writer that nothing is left to send.
            m_lines.append(data, size);
            return static_cast<ssize_t>(size);
        };
        base::logging::setManagerLogDeps(config, std::move(deps));
    }

    // Debug level and dependencies belong to the process, not to the fixture. The write lambda
    // holds this, so it must be replaced before the fixture is destroyed, or a later log call
    // would append to a dead m_lines.
    void TearDown() override
    {
        base::logging::setDebugLevel(0);
        base::logging::ManagerLogConfig silent;
        silent.writePlain = false;
        silent.writeStderr = false;
        base::logging::setManagerLogDeps(silent, {});
    }

    // Hands over the captured text and leaves m_lines empty, so an expectation sees just the lines
    // logged since the previous take().
    std::string take() { return std::exchange(m_lines, {}); }

    std::string m_lines;
};

// The log function takes a va_list, which only a variadic function can build, hence this wrapper.
// Its constant location is what the expectations repeat: "dir/file.c", 3 and "fn" come out as
// "file.c:3 at fn()".
void callPrintf(const logging::PrintfLogFunction& log, int level, const char* tag, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    log(level, tag, "dir/file.c", 3, "fn", format, args);
    va_end(args);
}
} // namespace

TEST_F(FrontEndTest, ManagerModeLevelTest)
{
    struct Case
    {
        int32_t debug;
        // Indexed by the numeric level, 0 to 6. At debug 0 levels 0 and 1 are held back, debug 1
        // lets level 1 through and debug 2 also level 0; level 6, off, passes in no row.
        std::vector<bool> passes; // trace .. off
    };
    for (const auto& c : {Case {0, {false, false, true, true, true, true, false}},
                          Case {1, {false, true, true, true, true, true, false}},
                          Case {2, {true, true, true, true, true, true, false}}})
    {
        base::logging::setDebugLevel(c.debug);
        for (int level = 0; level <= 6; ++level)
        {
            EXPECT_EQ(logging::shouldLog(static_cast<Level>(level)), c.passes[level]) << c.debug << "/" << level;
        }
    }
}

TEST_F(FrontEndTest, TagDefaultsAndTextIsKeptOrFormatted)
{
    logging::logMessage(Level::Info, "f", 1, "fn", "null tag");
    logging::logMessage(Level::Info, "f", 1, "fn", "empty tag", "");
    // The view covers 3 characters of a longer literal and has no terminator after them. Code that
    // read up to the null byte would log "cut here" instead of "cut".
    logging::logMessage(Level::Info, "f", 1, "fn", std::string_view("cut here", 3), "kelto-manager-db");
    // Without arguments the text is not a format string, so percent sign and braces survive. The
    // next call has arguments and is formatted: {:03d} turns 7 into 007.
    LOG_INFO("100% {literal}");
    LOG_INFO("{}-{:03d}", "id", 7);
    EXPECT_EQ(take(),
              "T kelto-manager-verdictd: INFO: null tag\n"
              "T kelto-manager-verdictd: INFO: empty tag\n"
              "T kelto-manager-db: INFO: cut\n"
              "T kelto-manager-verdictd: INFO: 100% {literal}\n"
              "T kelto-manager-verdictd: INFO: id-007\n");
}

TEST_F(FrontEndTest, FormatErrorNeverLeavesTheLogCall)
{
    // Two placeholders meet one argument. The formatting error must end inside the log call, which
    // writes a replacement line at the same level with the raw format text in it.
    EXPECT_NO_THROW(LOG_ERROR("needs {} and {}", 1));
    EXPECT_NO_THROW(LOG_WARNING("bad format {:d}", "text"));
    const std::string lines = take();
    // The expectations stop at the opening parenthesis and go on at "format text:", which leaves
    // the wording of the error in between unchecked.
    EXPECT_THAT(lines, HasSubstr(": ERROR: Log message could not be formatted ("));
    EXPECT_THAT(lines, HasSubstr("format text: 'needs {} and {}'\n"));
    EXPECT_THAT(lines, HasSubstr(": WARNING: Log message could not be formatted ("));
    EXPECT_THAT(lines, HasSubstr("format text: 'bad format {:d}'\n"));
}

// The libraries below the engine log through the hook: once routed, their lines
// are manager log lines, held to the same debug level.
TEST_F(FrontEndTest, LogHookLinesBecomeManagerLogLines)
{
    logging::routeLogHook();
    // The braces must come out unchanged: hook text is finished text and is not formatted a second
    // time.
    log_hook::write(log_hook::Level::Warning, "Basic authentication credentials not sent: {}");
    log_hook::write(log_hook::Level::Debug, "hidden below debug level 1");
    log_hook::write(log_hook::Level::Error, "e");
    log_hook::install(nullptr);
    EXPECT_EQ(take(),
              "T kelto-manager-verdictd: WARNING: Basic authentication credentials not sent: {}\n"
              "T kelto-manager-verdictd: ERROR: e\n");
}

TEST_F(FrontEndTest, ApplyLevelKeltoSetsDebugLevel)
{
    // A count above zero decides alone and is capped at 2, so Error with 3 gives 2. With a count
    // of zero or less the level decides: Trace gives 2, Debug gives 1, while Info and the
    // out-of-range -4 leave the old value in place.
    struct Case
    {
        Level level;
        int32_t count;
        int32_t before;
        int32_t after;
    };
    for (const auto& c : {Case {Level::Info, 0, 1, 1},
                          Case {Level::Info, 1, 0, 1},
                          Case {Level::Error, 3, 0, 2},
                          Case {Level::Trace, 0, 0, 2},
                          Case {Level::Debug, -1, 0, 1},
                          Case {static_cast<Level>(-4), 0, 2, 2}})
    {
        // The debug level outlives each round, so every case states its own starting point. Info
        // with count 0 could not be told from a reset to 0 if it started at 0.
        base::logging::setDebugLevel(c.before);
        logging::applyLevelKelto(c.level, c.count);
        EXPECT_EQ(base::logging::getDebugLevel(), c.after) << static_cast<int>(c.level) << "/" << c.count;
    }
    base::logging::setDebugLevel(0);
    // Discards what the level changes in the loop have logged, so that the next match can only
    // come from the call below.
    take();
    // The announcement is itself a DEBUG line. It appears because the new level is in force before
    // the line is written; at the old level 0 it would be filtered out.
    logging::applyLevelKelto(Level::Info, 1);
    EXPECT_THAT(take(), HasSubstr("at applyLevelKelto(): DEBUG: Changed log level to 'debug'\n"));
}

TEST_F(FrontEndTest, PrintfCallbackMapsLevelsAndCutsLongText)
{
    // The numbers of this callback differ from the Level values: here 0 is debug, 1 info, 3 error
    // and 5 trace, and an unknown 9 is logged as info. A null tag becomes the default tag.
    const auto log = logging::createStandaloneLogFunction();
    base::logging::setDebugLevel(1);
    callPrintf(log, 5, "mod", "trace %d", 1); // trace: filtered at debug level 1
    callPrintf(log, 0, "mod", "debug %s", "x");
    callPrintf(log, 9, nullptr, "unknown %d", 9);
    callPrintf(log, 3, "mod", "error");
    const std::string lines = take();
    EXPECT_THAT(lines, ::testing::Not(HasSubstr("trace 1")));
    EXPECT_THAT(lines, HasSubstr("T mod[1] file.c:3 at fn(): DEBUG: debug x\n"));
    EXPECT_THAT(lines, HasSubstr("T kelto-manager-verdictd[1] file.c:3 at fn(): INFO: unknown 9\n"));
    EXPECT_THAT(lines, HasSubstr("): ERROR: error\n"));

    // Back at level 0 a line carries no pid or source location, so the whole output can be
    // compared exactly.
    base::logging::setDebugLevel(0);
    // Longer than the callback's limit: of the 5000 characters 4095 are kept, and the line still
    // ends with its newline.
    const std::string big(5000, 'z');
    callPrintf(log, 1, "mod", "%s", big.c_str());
    EXPECT_EQ(take(), "T mod: INFO: " + std::string(4095, 'z') + "\n");
}

TEST(StandaloneConfigTest, DefaultsAndEnvironment)
{
    const char* vars[] = {"KELTO_STANDALONE_LOG_LEVEL",
                          "KELTO_STANDALONE_LOG_FILE_PATH",
                          "KELTO_STANDALONE_LOG_ROTATION_ENABLED",
                          "KELTO_STANDALONE_LOG_MAX_FILE_SIZE",
                          "KELTO_STANDALONE_LOG_ROTATION_HOUR",
                          "KELTO_STANDALONE_LOG_ROTATION_MINUTE",
                          "KELTO_STANDALONE_LOG_MAX_FILES",
                          "KELTO_STANDALONE_LOG_MAX_ACCUMULATED_SIZE",
                          "KELTO_STANDALONE_LOG_COMPRESSION_ENABLED",
                          "KELTO_STANDALONE_LOG_COMPRESSION_LEVEL"};
    // ScopedEnv can be neither copied nor moved, so the vector holds pointers. They live to the
    // end of the test, which keeps settings of the calling environment out of both reads.
    std::vector<std::unique_ptr<logtest::ScopedEnv>> cleared;
    for (const char* var : vars)
    {
        cleared.push_back(std::make_unique<logtest::ScopedEnv>(var, nullptr));
    }
    const logging::LoggingConfig defaults = logging::readStandaloneLogConfig();
    EXPECT_EQ(defaults.filePath, "");
    EXPECT_EQ(defaults.level, Level::Info);
    EXPECT_TRUE(defaults.rotationEnabled);
    EXPECT_EQ(defaults.maxFileSize, 134217728u);
    EXPECT_EQ(defaults.maxFiles, 7u);
    EXPECT_EQ(defaults.maxAccumulatedSize, 2147483648u);
    EXPECT_TRUE(defaults.compressionEnabled);
    EXPECT_EQ(defaults.compressionLevel, 5);
    EXPECT_EQ(defaults.queueSize, 8192);

    // Declared after the cleared list and so destroyed before it: these go back to unset first,
    // then the list restores the values the process started with.
    logtest::ScopedEnv level("KELTO_STANDALONE_LOG_LEVEL", "critical");
    // The number is read up to the first other character, so "10MB" means 10 and the unit has no
    // effect.
    logtest::ScopedEnv size("KELTO_STANDALONE_LOG_MAX_FILE_SIZE", "10MB");
    // The largest count accepted; 65536 is refused in the next test.
    logtest::ScopedEnv files("KELTO_STANDALONE_LOG_MAX_FILES", "65535");
    // Text without leading digits gives hour 0 and does not throw.
    logtest::ScopedEnv hour("KELTO_STANDALONE_LOG_ROTATION_HOUR", "abc");
    logtest::ScopedEnv rotation("KELTO_STANDALONE_LOG_ROTATION_ENABLED", "NO");
    const logging::LoggingConfig set = logging::readStandaloneLogConfig();
    EXPECT_EQ(set.level, Level::Critical);
    EXPECT_EQ(set.maxFileSize, 10u);
    EXPECT_EQ(set.maxFiles, 65535u);
    EXPECT_EQ(set.rotationHour, 0);
    EXPECT_FALSE(set.rotationEnabled);
}

TEST(StandaloneConfigTest, RefusedValues)
{
    // Level words are matched exactly: neither another case nor a short form is accepted. Unlike a
    // bad number, a bad word throws, and the message quotes it.
    for (const char* word : {"Info", "warn", "INFO", ""})
    {
        logtest::ScopedEnv level("KELTO_STANDALONE_LOG_LEVEL", word);
        try
        {
            logging::readStandaloneLogConfig();
            // Reached only if the read did not throw. It records the failure and lets the loop go
            // on to the next word.
            ADD_FAILURE() << word;
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_EQ(std::string(e.what()), std::string("Invalid log level: '") + word + "'");
        }
    }
    // The range must be checked before the value is narrowed to 16 bits. Otherwise 70000 would
    // become 4464, 65536 would become 0 and -1 would become 65535, instead of the default 7.
    for (const char* count : {"70000", "65536", "-1"})
    {
        logtest::ScopedEnv files("KELTO_STANDALONE_LOG_MAX_FILES", count);
        ::testing::internal::CaptureStderr();
        // The read has to happen between starting and ending the capture, because the message
        // naming the refused variable is written during the call.
        EXPECT_EQ(logging::readStandaloneLogConfig().maxFiles, 7u) << count;
        EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("KELTO_STANDALONE_LOG_MAX_FILES")) << count;
    }
    // Converted to an unsigned type, -1 would be an enormous limit; the default is expected
    // instead.
    logtest::ScopedEnv negative("KELTO_STANDALONE_LOG_MAX_ACCUMULATED_SIZE", "-1");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(logging::readStandaloneLogConfig().maxAccumulatedSize, 2147483648u);
    ::testing::internal::GetCapturedStderr();
}

namespace
{
// Runs in a re-executed child in standalone mode; answers a failure text.
std::string standaloneRun(const std::filesystem::path& dir)
{
    ::setenv("KELTO_ENGINE_STANDALONE", "true", 1);
    // In standalone mode even a level test needs a started logger. This must run before the first
    // start(), and the exception text is compared so that another runtime_error is not taken for
    // the expected one.
    try
    {
        logging::shouldLog(Level::Info);
        return "level test before start did not throw";
    }
    catch (const std::runtime_error& e)
    {
        if (std::string(e.what()) != "The 'default' logger is not initialized.")
        {
            return e.what();
        }
    }

    logging::LoggingConfig config;
    config.filePath = (dir / "info.log").string();
    // With rotation off the lines land in filePath itself, the name that is read back below.
    config.rotationEnabled = false;
    logging::start(config);
    LOG_INFO("hello {}", 1);
    LOG_DEBUG("hidden");
    // The level is already info, so this call must add no line; the expression for info.log has
    // room for two lines only.
    logging::applyLevelStandalone(Level::Info, 0);
    // Level Off is written here, though shouldLog() refuses the same level in manager mode.
    logging::logMessage(Level::Off, "f", 1, "fn", "off passes");
    if (logging::getLevel() != Level::Info)
    {
        return "level is not info";
    }
    try
    {
        // One past Off, which is 6, and so the first value that setLevel() must reject.
        logging::setLevel(static_cast<Level>(7));
        return "level 7 accepted";
    }
    catch (const std::out_of_range&)
    {
    }
    // The logger is stopped before its file is read and before start() is called with the second
    // configuration.
    logging::stop();

    config.filePath = (dir / "debug.log").string();
    config.level = Level::Debug;
    logging::start(config);
    LOG_DEBUG("detail");
    logging::applyLevelStandalone(Level::Info, 0); // debug -> info: its own message is filtered
    LOG_DEBUG("now hidden");
    logging::stop();

    const std::string info = logtest::readFile(dir / "info.log");
    // The line breaks inside the raw string are part of the pattern. regex_match needs the whole
    // file to fit, so a stray extra line fails as surely as a missing one.
    const std::regex infoLine(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \d+:\d+ info: hello 1
\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \d+:\d+ off: off passes
)");
    if (!std::regex_match(info, infoLine))
    {
        return "info log: " + info;
    }
    const std::string debug = logtest::readFile(dir / "debug.log");
    // At debug level a line also names its source file, line and function. Renaming this file or
    // standaloneRun() therefore breaks the match.
    const std::regex debugLine(R"(\S+ \S+ \d+:\d+ logging_test\.cpp:\d+ at standaloneRun\(\): debug: detail
)");
    if (!std::regex_match(debug, debugLine))
    {
        return "debug log: " + debug;
    }
    return {};
}
} // namespace

TEST(StandaloneModeTest, LogsThroughTheDefaultLogger)
{
    // This style starts the test binary anew for the child, so the logging library begins there
    // untouched by earlier tests, and the environment change made in the child never reaches this
    // process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    logtest::TempDir dir;
    const auto run = [&]
    {
        const std::string failure = standaloneRun(dir.path());
        // std::exit() does not destroy local objects, so the child's TempDir would stay on disk
        // without this explicit removal.
        std::filesystem::remove_all(dir.path());
        std::fputs(failure.c_str(), stderr);
        std::exit(failure.empty() ? 0 : 1);
    };
    // The pattern demands empty standard error. On failure the text from standaloneRun() is
    // printed there and shows up in the test report.
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "^$");
}
