// Tests of the manager log writer in a temporary home: exact lines, debug fields, level
// words, forged text and file faults.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <base/logging.hpp>
#include <base/logging/managerLog.hpp>

#include <testkit/usedUpDescriptors.hpp>

#include "loggingTestSupport.hpp"

using namespace base::logging;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace
{
constexpr const char* kStamp = "2025/03/14 10:00:00";
// Also the tag that the LOG_ macros write, so expectations for macro calls and direct calls can
// share it.
constexpr const char* kTag = "kelto-manager-verdictd";

// Runs in a temporary home with logs/ in place; fixes time and pid and captures
// what goes to descriptor 2.
class ManagerLogTest : public ::testing::Test
{
protected:
    // The writer opens its files by relative path, so changing the working directory is what sends
    // them to the temporary home.
    void SetUp() override
    {
        m_oldCwd = fs::current_path();
        fs::create_directories(m_home.path() / "logs");
        fs::current_path(m_home.path());
        // A known mask that matters for the mode checks: 0660 requested at creation would become
        // 0640 under 022, so a file found with 0660 had its mode set explicitly.
        m_oldMask = ::umask(022);
    }

    // Everything changed here is process-wide. The directory is left before m_home is destroyed,
    // and the dependencies are replaced because their write lambda points to this fixture.
    void TearDown() override
    {
        ::umask(m_oldMask);
        fs::current_path(m_oldCwd);
        setDebugLevel(0);
        ManagerLogConfig silent;
        silent.writePlain = false;
        silent.writeStderr = false;
        setManagerLogDeps(silent, {});
    }

    // Sets three members only. The others stay unset and the writer then works on real files, so a
    // test can take this set and replace just the call it wants to watch.
    ManagerLogDeps fixedDeps()
    {
        ManagerLogDeps deps;
        deps.timestamp = [] { return std::string(kStamp); };
        deps.getPid = [] { return 4242; };
        deps.write = [this](int fd, const char* data, size_t size) -> ssize_t
        {
            // Standard error is diverted to m_stderr, while other descriptors get the real write,
            // so the log files hold what the writer truly produced.
            if (fd == STDERR_FILENO)
            {
                m_stderr.append(data, size);
                return static_cast<ssize_t>(size);
            }
            return ::write(fd, data, size);
        };
        return deps;
    }

    void configure(bool plain, bool json, bool toStderr)
    {
        ManagerLogConfig config;
        config.writePlain = plain;
        config.writeJson = json;
        config.writeStderr = toStderr;
        setManagerLogDeps(config, fixedDeps());
    }

    std::string plainLog() const { return logtest::readFile(m_home.path() / "logs/kelto-manager.log"); }
    std::string jsonLog() const { return logtest::readFile(m_home.path() / "logs/kelto-manager.json"); }

    logtest::TempDir m_home;
    std::string m_stderr;

private:
    fs::path m_oldCwd;
    mode_t m_oldMask {};
};

std::vector<std::string> keysOf(const std::string& line)
{
    std::vector<std::string> keys;
    // ordered_json keeps the keys in the order of the text. The plain json type sorts them, which
    // would hide a change of field order.
    const auto object = nlohmann::ordered_json::parse(line);
    for (const auto& item : object.items())
    {
        keys.push_back(item.key());
    }
    return keys;
}
} // namespace

TEST_F(ManagerLogTest, RealRunAppendsExactLinesToNewFiles)
{
    configure(true, true, true);
    LOG_WARNING("disk {} is {}% full", "/var", 93);
    LOG_INFO("second");

    // The plain file and standard error receive identical bytes, so one expected text serves for
    // both.
    const std::string first = std::string(kStamp) + " " + kTag + ": WARNING: disk /var is 93% full\n";
    const std::string second = std::string(kStamp) + " " + kTag + ": INFO: second\n";
    EXPECT_EQ(plainLog(), first + second);
    EXPECT_EQ(m_stderr, first + second);
    EXPECT_EQ(jsonLog(),
              std::string("{\"timestamp\":\"") + kStamp + "\",\"tag\":\"" + kTag
                  + "\",\"level\":\"warning\",\"description\":\"disk /var is 93% full\"}\n" + "{\"timestamp\":\""
                  + kStamp + "\",\"tag\":\"" + kTag + "\",\"level\":\"info\",\"description\":\"second\"}\n");

    for (const char* name : {"logs/kelto-manager.log", "logs/kelto-manager.json"})
    {
        struct stat status {};
        ASSERT_EQ(::stat(name, &status), 0);
        // The mask drops the file type bits. 0660 is expected in spite of the umask 022, which
        // alone would leave 0640.
        EXPECT_EQ(status.st_mode & 07777, 0660u) << name;
        // Only root can hand the file to a group it is not in, and the group may not exist on the
        // test machine, so ownership is checked only where both conditions hold.
        if (::getuid() == 0)
        {
            if (const group* g = ::getgrnam("kelto-manager"))
            {
                EXPECT_EQ(status.st_gid, g->gr_gid) << name;
                EXPECT_EQ(status.st_uid, 0u) << name;
            }
        }
    }
}

TEST_F(ManagerLogTest, DebugLevelAddsPidAndSourceLocation)
{
    configure(true, true, false);
    setDebugLevel(1);
    // From debug level 1 on, a line carries pid, file, line and function. The directory part of
    // the path is dropped, leaving router.cpp.
    writeManagerLog(1, "kelto-manager", "/src/engine/router.cpp", 42, "route", "picked");
    // Null file and function names are accepted and printed as empty text, which gives ":7 at ()".
    writeManagerLog(2, kTag, nullptr, 7, nullptr, "bare");
    writeManagerLog(0, kTag, "f.cpp", 1, "fn", "trace is dropped at level 1");

    EXPECT_EQ(plainLog(),
              std::string(kStamp) + " kelto-manager[4242] router.cpp:42 at route(): DEBUG: picked\n" + kStamp + " "
                  + kTag + "[4242] :7 at (): INFO: bare\n");
    const std::string json = jsonLog();
    // Only the first line is compared as a whole; parsing it for keysOf() also needs a single
    // object.
    const std::string firstLine = json.substr(0, json.find('\n'));
    EXPECT_EQ(firstLine,
              std::string("{\"timestamp\":\"") + kStamp
                  + "\",\"tag\":\"kelto-manager\",\"pid\":4242,\"file\":\"router.cpp\",\"line\":42,"
                    "\"routine\":\"route\",\"level\":\"debug\",\"description\":\"picked\"}");
    EXPECT_THAT(keysOf(firstLine),
                ::testing::ElementsAre("timestamp", "tag", "pid", "file", "line", "routine", "level", "description"));
}

TEST_F(ManagerLogTest, LevelWordsAndFilter)
{
    struct Case
    {
        int32_t level;
        int32_t debug;
        const char* plain; // nullptr: dropped
        const char* json;
    };
    // Levels 0 and 1 share one word, as do 4 and 5. Values outside the known range, such as 6 and
    // -1, are written as INFO and not dropped.
    const std::vector<Case> cases {
        {0, 2, "DEBUG", "debug"},
        {0, 1, nullptr, nullptr},
        {1, 1, "DEBUG", "debug"},
        {1, 0, nullptr, nullptr},
        {2, 0, "INFO", "info"},
        {3, 0, "WARNING", "warning"},
        {4, 0, "ERROR", "error"},
        {5, 0, "ERROR", "error"},
        {6, 0, "INFO", "info"},
        {-1, 0, "INFO", "info"},
    };
    configure(false, true, true);
    for (const auto& c : cases)
    {
        // Both outputs are emptied for each case. A second object left in the JSON file would make
        // the parse below fail.
        m_stderr.clear();
        fs::remove("logs/kelto-manager.json");
        setDebugLevel(c.debug);
        writeManagerLog(c.level, kTag, "f.cpp", 1, "fn", "m");
        if (c.plain == nullptr)
        {
            EXPECT_EQ(m_stderr, "") << c.level << "/" << c.debug;
            continue;
        }
        EXPECT_THAT(m_stderr, HasSubstr(std::string(": ") + c.plain + ": m\n")) << c.level;
        EXPECT_EQ(nlohmann::json::parse(jsonLog())["level"], c.json) << c.level;
    }
}

TEST_F(ManagerLogTest, OutsideTextCannotForgeLinesOrBreakJson)
{
    configure(true, true, false);
    // Holds a quote, a backslash, control characters, a valid two-byte character and four kinds of
    // invalid UTF-8: a lone lead byte, an overlong form, a surrogate and a cut sequence. The
    // literal is split after \x7f because the letters c, a and f would otherwise be read as more
    // hex digits.
    const std::string message = std::string("a\"b\\c\td\x01") + "\nforged: INFO: x\r\x7f" + "caf\xC3\xA9 \xC8"
                                + " \xC0\xAF \xED\xA0\x80 \xE2\x82";
    LOG_ERROR("{}", message);

    // In the plain log control characters become visible escapes, so the message stays on one line
    // and "forged" cannot start its own. Quotes, backslashes and invalid UTF-8 bytes pass through
    // unchanged.
    EXPECT_EQ(plainLog(),
              std::string(kStamp) + " " + kTag + ": ERROR: a\"b\\c\\td\\x01\\nforged: INFO: x\\r\\x7f" + "caf\xC3\xA9 \xC8"
                  + " \xC0\xAF \xED\xA0\x80 \xE2\x82" + "\n");

    const std::string json = jsonLog();
    ASSERT_EQ(json.back(), '\n');
    // Invalid bytes become U+FFFD: C8 gives one, C0 AF two, ED A0 80 three. E2 82 gives a single
    // one, as it is the valid beginning of a longer character. The byte 7F needs no escape in JSON
    // and stays.
    EXPECT_THAT(json,
                HasSubstr(R"("description":"a\"b\\c\td\u0001\nforged: INFO: x\r)"
                          "\x7f"
                          "caf\xC3\xA9 \xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD "
                          "\xEF\xBF\xBD\"}"));
    // The JSON library rejects invalid UTF-8, so parsing proves the line is valid.
    EXPECT_TRUE(nlohmann::json::accept(json)) << json;
}

TEST_F(ManagerLogTest, LongMessageIsWholeInPlainAndCutOnACharacterInJson)
{
    configure(true, true, false);
    const std::string ascii(70000, 'x');
    writeManagerLog(2, kTag, "f.cpp", 1, "fn", ascii);
    // The two-byte character takes bytes 65535 and 65536, so a cut at 65535 would split it. It is
    // left out whole and 65534 bytes remain, whereas the ASCII text keeps the full 65535.
    const std::string boundary = std::string(65534, 'y') + "\xC3\xA9" + "tail";
    writeManagerLog(2, kTag, "f.cpp", 1, "fn", boundary);

    // The limit applies to the JSON description only; the plain line carries all 70000 characters.
    EXPECT_THAT(plainLog(), HasSubstr(": INFO: " + ascii + "\n"));
    const std::string json = jsonLog();
    const size_t split = json.find('\n');
    EXPECT_EQ(nlohmann::json::parse(json.substr(0, split))["description"], std::string(65535, 'x'));
    EXPECT_EQ(nlohmann::json::parse(json.substr(split + 1))["description"], std::string(65534, 'y'));
}

TEST_F(ManagerLogTest, SwitchesSelectTheOutputs)
{
    // Even a critical message has no output of its own: with all switches off no plain file is
    // created and nothing reaches standard error.
    configure(false, false, false);
    LOG_CRITICAL("nowhere");
    EXPECT_FALSE(fs::exists("logs/kelto-manager.log"));
    EXPECT_EQ(m_stderr, "");

    configure(false, false, true);
    LOG_CRITICAL("stderr only");
    EXPECT_FALSE(fs::exists("logs/kelto-manager.log"));
    EXPECT_FALSE(fs::exists("logs/kelto-manager.json"));
    EXPECT_EQ(m_stderr, std::string(kStamp) + " " + kTag + ": ERROR: stderr only\n");
}

TEST_F(ManagerLogTest, ExistingFileKeepsModeAndErrnoIsPreserved)
{
    {
        std::ofstream existing("logs/kelto-manager.log");
        existing << "old\n";
    }
    ::chmod("logs/kelto-manager.log", 0640);
    // The fchmod lambda refers to a local counter, so these dependencies may not be used once the
    // test body has ended; TearDown() replaces them.
    ManagerLogDeps deps = fixedDeps();
    int fchmods = 0;
    deps.fchmod = [&](int fd, mode_t mode)
    {
        ++fchmods;
        return ::fchmod(fd, mode);
    };
    setManagerLogDeps({}, std::move(deps));

    // A marker value set before a call that opens and writes a file. Callers may log between a
    // failed system call and their look at errno, so logging must leave it alone.
    errno = EILSEQ;
    LOG_INFO("new");
    EXPECT_EQ(errno, EILSEQ);
    EXPECT_EQ(plainLog(), "old\n" + std::string(kStamp) + " " + kTag + ": INFO: new\n");
    // Mode changes are for files the writer creates itself. This one existed with 0640 and keeps
    // it, and the new line is appended after the old text.
    EXPECT_EQ(fchmods, 0);
    struct stat status {};
    ASSERT_EQ(::stat("logs/kelto-manager.log", &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

// Only a lone regular file is written; the warning comes once per process, so
// the sequence runs in a child with a fresh warning flag.
TEST_F(ManagerLogTest, RefusesSymlinkFifoAndHardLink)
{
    configure(true, false, false);
    const fs::path plain = m_home.path() / "logs/kelto-manager.log";
    const fs::path target = m_home.path() / "target";
    const std::string warning = "kelto-engine: not writing a log file: it must be a lone regular file, not a "
                                "symlink, FIFO, device or hard-linked file\n";
    // The death test owns gtest's stderr capture, so redirect by hand.
    const fs::path captured = m_home.path() / "stderr";
    // The warning goes straight to descriptor 2 and not through the fake write, so m_stderr would
    // not show it. O_TRUNC empties the capture file at each call, so the result holds the output
    // of that one message.
    const auto stderrOf = [&](const char* message)
    {
        const int saved = ::dup(STDERR_FILENO);
        const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, STDERR_FILENO);
        ::close(file);
        LOG_INFO("{}", message);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        return logtest::readFile(captured);
    };
    // The order of the three steps matters. The symlink is refused silently, the FIFO brings the
    // single warning, and the hard link comes last to prove that there is no second one.
    const auto refusals = [&]() -> std::string
    {
        { std::ofstream(target) << ""; }
        fs::create_symlink(target, plain);
        if (stderrOf("through a link") != "" || logtest::readFile(target) != "")
        {
            return "symbolic link followed or warned about";
        }

        fs::remove(plain);
        ::mkfifo(plain.c_str(), 0660);
        // With a reader present the non-blocking open succeeds and the type check refuses it.
        const int reader = ::open(plain.c_str(), O_RDONLY | O_NONBLOCK);
        const std::string fifoWarning = stderrOf("into a fifo");
        char byte;
        // A read of 0 bytes means that the pipe is empty and no writer has it open. Had the log
        // kept its descriptor, the non-blocking read would return -1.
        if (reader < 0 || ::read(reader, &byte, 1) != 0 || fifoWarning != warning)
        {
            return "FIFO written or not warned about: " + fifoWarning;
        }
        ::close(reader);

        fs::remove(plain);
        { std::ofstream(plain) << ""; }
        // The second name raises the link count to 2, which is enough for the file to be refused
        // although it is a regular file.
        fs::create_hard_link(plain, m_home.path() / "second-name");
        if (stderrOf("into a hard-linked file") != "" || plainLog() != "")
        {
            return "hard-linked file written or warned about twice";
        }
        return {};
    };
    EXPECT_EXIT(
        {
            const std::string failure = refusals();
            std::fputs(failure.c_str(), stderr);
            std::exit(failure.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "^$");
}

TEST_F(ManagerLogTest, CreateRaceAndOwnership)
{
    ManagerLogDeps deps = fixedDeps();
    int opens = 0;
    int fchowns = 0;
    // Plays a race in three opens: the first finds no file, the second tries to create it and
    // loses, the third is real and must find the winner's file.
    deps.open = [&](const char* path, int flags, mode_t mode)
    {
        // First writer finds nothing, then loses the create race.
        if (++opens == 1)
        {
            errno = ENOENT;
            return -1;
        }
        if (opens == 2)
        {
            // O_EXCL is what makes the loss visible: without it the create would quietly open the
            // other writer's file and treat it as its own.
            EXPECT_TRUE(flags & O_EXCL);
            EXPECT_EQ(mode, 0660u);
            { std::ofstream(path) << "other\n"; }
            errno = EEXIST;
            return -1;
        }
        return ::open(path, flags, mode);
    };
    deps.fchown = [&](int, uid_t, gid_t)
    {
        ++fchowns;
        return 0;
    };
    setManagerLogDeps({}, std::move(deps));
    LOG_INFO("after race");
    // The winner's text comes first, so the third open neither truncated nor replaced the file.
    EXPECT_EQ(plainLog(), "other\n" + std::string(kStamp) + " " + kTag + ": INFO: after race\n");
    EXPECT_EQ(fchowns, 0);

    // A created file changes group only as root and only with a known group.
    struct Case
    {
        bool root;
        std::optional<gid_t> gid;
        int expectedChowns;
    };
    // The group changes only when both conditions hold: root with group 77 gives one call, while
    // an unknown group or another user gives none.
    for (const auto& c : {Case {true, 77, 1}, Case {true, std::nullopt, 0}, Case {false, 77, 0}})
    {
        // Ownership is set at creation, so each case needs the file gone before its line is
        // logged.
        fs::remove("logs/kelto-manager.log");
        ManagerLogDeps owned = fixedDeps();
        std::vector<std::pair<uid_t, gid_t>> chowns;
        owned.isRoot = [&] { return c.root; };
        owned.groupId = [&](const std::string& name)
        {
            EXPECT_EQ(name, "kelto-manager");
            return c.gid;
        };
        // Records the call and reports success, which lets the root case run without root rights.
        owned.fchown = [&](int, uid_t uid, gid_t gid)
        {
            chowns.emplace_back(uid, gid);
            return 0;
        };
        setManagerLogDeps({}, std::move(owned));
        LOG_INFO("created");
        ASSERT_EQ(static_cast<int>(chowns.size()), c.expectedChowns);
        if (!chowns.empty())
        {
            // A uid of -1 tells fchown to leave the owner as it is, so only the group changes.
            EXPECT_EQ(chowns[0], std::make_pair(static_cast<uid_t>(-1), gid_t {77}));
        }
    }
}

// The file stays open from line to line: what happens to it in between decides where the next
// line goes.
TEST_F(ManagerLogTest, HeldFileFollowsRotationAndOutlivesUsedUpDescriptors)
{
    const fs::path logPath = m_home.path() / "logs/kelto-manager.log";
    const fs::path rotated = m_home.path() / "logs/rotated.log";
    const fs::path other = m_home.path() / "other";
    struct Case
    {
        const char* name;
        std::function<void()> between;
        bool noDescriptorLeft;
        fs::path second; // where the second line goes, empty when it is dropped
    };
    // A held file still in place needs no new descriptor. After a rename the writer opens the path
    // again; if it cannot, it goes on in the renamed file. A replacement it refuses is different:
    // that line is dropped and not sent to the rotated file.
    const Case cases[] = {
        {"untouched, no descriptor left", [] {}, true, logPath},
        {"rotated", [&] { fs::rename(logPath, rotated); }, false, logPath},
        // Lost otherwise: after the rotated lines is the best place left.
        {"rotated, no descriptor left", [&] { fs::rename(logPath, rotated); }, true, rotated},
        {"replaced by a hard-linked file",
         [&]
         {
             fs::rename(logPath, rotated);
             fs::create_hard_link(other, logPath);
         },
         false, {}},
        {"configured again", [&] { configure(true, false, false); }, false, logPath},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove(logPath);
        fs::remove(rotated);
        // Written afresh in each round, so the single x shows later whether a log line went
        // through the hard link.
        std::ofstream(other).put('x');
        configure(true, false, false);
        LOG_INFO("first");
        c.between();
        ::testing::internal::CaptureStderr();
        {
            // Descriptors run out for the second line only. The inner block gives them back before
            // the capture is read and the files are opened, as both need descriptors.
            std::optional<testkit::NoDescriptorLeft> exhausted;
            if (c.noDescriptorLeft)
            {
                exhausted.emplace();
            }
            LOG_INFO("second");
        }
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(logtest::readFile(other), "x");
        // A rename takes the first line along, so it is looked for in the rotated file whenever
        // that exists.
        EXPECT_THAT(logtest::readFile(fs::exists(rotated) ? rotated : logPath), HasSubstr("INFO: first\n"));
        for (const auto& file : {logPath, rotated})
        {
            const std::string text = fs::is_regular_file(file) ? logtest::readFile(file) : "";
            // Both files are checked in both directions: the second line must be in the expected
            // file and absent from the other. With an empty second neither path matches, so it
            // must be in neither.
            EXPECT_EQ(text.find("INFO: second\n") != std::string::npos, file == c.second) << file;
        }
        // One descriptor at most holds it, whatever came between.
        std::size_t holders = 0;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
        {
            std::error_code ignored;
            // The link shows the file's current name, so a descriptor still on the renamed file is
            // not counted. The error code overload keeps a descriptor that has closed meanwhile
            // from throwing.
            holders += fs::read_symlink(entry.path(), ignored) == logPath ? 1 : 0;
        }
        EXPECT_LE(holders, 1u);
    }
}

TEST(ManagerLogUnconfiguredTest, DropsEverythingBeforeConfiguration)
{
    // The child has to be a newly started process: a mere fork would inherit the configuration
    // that earlier tests have set.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    logtest::TempDir home;
    const auto logBeforeConfig = [&]
    {
        fs::create_directories(home.path() / "logs");
        fs::current_path(home.path());
        // The most verbose level, so that the filter cannot be the reason why the two lines
        // vanish.
        setDebugLevel(2);
        writeManagerLog(4, kTag, "f.cpp", 1, "fn", "lost");
        LOG_CRITICAL("lost too");
        // Noted before the directory is removed. The removal is done by hand because std::exit()
        // skips the destructor of home.
        const bool empty = fs::is_empty(home.path() / "logs");
        fs::remove_all(home.path());
        std::exit(empty ? 0 : 1);
    };
    EXPECT_EXIT(logBeforeConfig(), ::testing::ExitedWithCode(0), "^$");
}
