// Tests of daemon logging: format and files, plain and JSON lines by debug level, cut
// messages, forged lines refused, unsafe log files, rotation of a held file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include <cjson/cJSON.h>
#include <grp.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <shared/debug_op.h>

#include "debug_op_internal.h"
#include <testkit/tempHome.hpp>
#include <testkit/usedUpDescriptors.hpp>

using ::testing::HasSubstr;
using ::testing::Not;

namespace
{
// The configuration text that the provider hands to the logger; empty means that there is no
// section.
std::string g_sectionText;
// Counts the provider's calls, which shows when the logger reads its configuration.
int g_sectionCalls = 0;

// Parses the text afresh at each call and returns null for sections other than "logging".
cJSON* testProvider(const char* section)
{
    ++g_sectionCalls;
    if (g_sectionText.empty() || std::string(section) != "logging")
    {
        return nullptr;
    }
    return cJSON_Parse(g_sectionText.c_str());
}

// A file that can't be opened reads as empty text, so a check that something is absent also passes
// when the file was never created.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Starts each test with empty logs and a freshly reset logger, whose configuration comes from
// testProvider. The helpers read the two log files back from the temporary home.
class DaemonLogging : public testkit::TempHomeTest
{
protected:
    void SetUp() override
    {
        testkit::TempHomeTest::SetUp();
        std::filesystem::create_directory(m_dir / "logs");
        // The reset comes before the provider, tag and daemon mode are set, so that it can't undo
        // them.
        w_logging_reset();
        g_sectionText.clear();
        g_sectionCalls = 0;
        w_set_section_provider(testProvider);
        log_set_tag("kelto-test");
        // Echo off by default so test output stays readable; cases that look at it turn it on.
        log_set_daemon_mode(1);
    }

    void TearDown() override
    {
        testkit::TempHomeTest::TearDown();
        // Leaves no logger state, such as an open file or the provider, to the next test.
        w_logging_reset();
    }

    std::string plain() const { return readFile(m_dir / LOGFILE); }
    std::string json() const { return readFile(m_dir / LOGJSONFILE); }
    bool hasPlain() const { return std::filesystem::exists(m_dir / LOGFILE); }
    bool hasJson() const { return std::filesystem::exists(m_dir / LOGJSONFILE); }
};

TEST_F(DaemonLogging, FormatSectionChoosesFiles)
{
    struct Case
    {
        std::string section;
        bool plain;
        bool json;
    };
    // Only the exact words "plain" and "json" count. An empty list, a missing section and a list
    // without a known word all fall back to the plain file.
    const Case cases[] = {
        {R"({"log_format":["json"]})", false, true},
        {R"({"log_format":[]})", true, false},
        {"", true, false},
        {R"({"log_format":["plain","json"]})", true, true},
        {R"({"log_format":["JSON", 3, "yaml"]})", true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.section);
        std::filesystem::remove_all(m_dir / "logs");
        std::filesystem::create_directory(m_dir / "logs");
        // The chosen format is kept once it has been read, so each case resets the logger to have
        // its own section read.
        w_logging_reset();
        w_set_section_provider(testProvider);
        log_set_daemon_mode(1);
        g_sectionText = c.section;
        minfo("hello %d", 42);
        EXPECT_EQ(hasPlain(), c.plain);
        EXPECT_EQ(hasJson(), c.json);
    }
}

TEST_F(DaemonLogging, PlainLineLayoutFollowsDebugLevel)
{
    merror("first %s", "line");
    // At level 0 a plain line has only time, tag and level; from level 1 it also carries the
    // process number, the source position and the function.
    log_increase_debug();
    mwarn("second");
    const std::string text = plain();
    // The pattern must match the whole text, so the first line may not carry extra parts, and the
    // file name must come without its directory.
    EXPECT_THAT(text, ::testing::MatchesRegex(
                          "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} kelto-test: ERROR: first line\n"
                          ".*kelto-test\\[[0-9]+\\] debug_op_test.cpp:[0-9]+ at TestBody\\(\\): WARNING: second\n"));
    EXPECT_EQ(log_get_debug_level(), 1);
}

TEST_F(DaemonLogging, JsonMembersFollowDebugLevel)
{
    g_sectionText = R"({"log_format":["json"]})";
    mtinfo("custom-tag", "at level zero");
    log_increase_debug();
    mdebug1("at level one");
    std::istringstream lines(json());
    std::string line;
    std::vector<std::vector<std::string>> keys;
    while (std::getline(lines, line))
    {
        // Each line has to be a complete JSON object by itself.
        cJSON* object = cJSON_Parse(line.c_str());
        ASSERT_NE(object, nullptr) << line;
        std::vector<std::string> names;
        // The names are gathered in the order written, because the comparison below covers their
        // order too.
        for (const cJSON* item = object->child; item; item = item->next)
        {
            names.emplace_back(item->string);
        }
        keys.push_back(names);
        cJSON_Delete(object);
    }
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0], (std::vector<std::string> {"timestamp", "tag", "level", "description"}));
    EXPECT_EQ(keys[1],
              (std::vector<std::string> {
                  "timestamp", "tag", "pid", "file", "line", "routine", "level", "description"}));
    EXPECT_THAT(json(), HasSubstr(R"("tag":"custom-tag","level":"info","description":"at level zero")"));
    EXPECT_THAT(json(), HasSubstr(R"("file":"debug_op_test.cpp")"));
}

TEST_F(DaemonLogging, LongMessageCutInJsonOnly)
{
    g_sectionText = R"({"log_format":["plain","json"]})";
    // Longer than the 65535 bytes that a JSON description may hold; the plain line is not cut.
    const std::string longText(70000, 'a');
    minfo("%s", longText.c_str());
    cJSON* object = cJSON_Parse(json().c_str());
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(std::string(cJSON_GetObjectItem(object, "description")->valuestring).size(), 65535u);
    cJSON_Delete(object);
    EXPECT_THAT(plain(), HasSubstr(longText + "\n"));
}

TEST_F(DaemonLogging, OutsideTextCannotForgeLines)
{
    g_sectionText = R"({"log_format":["plain","json"]})";
    // The newline would start a second line that looks genuine, \x01 is a control character, and
    // \xff is not valid UTF-8.
    minfo("user '%s'", "bob\n2024/01/01 00:00:00 kelto-test: INFO: forged\x01\xff");
    const std::string text = plain();
    // The single newline is the line's own end; the one in the text is written as a backslash and
    // an n.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    EXPECT_THAT(text, HasSubstr("bob\\n2024/01/01 00:00:00 kelto-test: INFO: forged\\x01\xff'"));
    cJSON* object = cJSON_Parse(json().c_str());
    ASSERT_NE(object, nullptr);
    // The plain file keeps \xff as it is. JSON must be valid UTF-8, so there it becomes the
    // replacement character EF BF BD, while \x01 comes back unchanged from the parser.
    EXPECT_THAT(cJSON_GetObjectItem(object, "description")->valuestring, HasSubstr("forged\x01\xEF\xBF\xBD"));
    cJSON_Delete(object);
}

TEST_F(DaemonLogging, UnsafeLogFileIsRefusedWithOneWarning)
{
    // Holds a single "x"; any other content later means that the logger wrote through the link.
    const auto target = m_dir / "elsewhere";
    std::ofstream(target).put('x');
    const auto logPath = m_dir / LOGFILE;
    struct Case
    {
        const char* name;
        std::function<void()> make;
    };
    // A symlink and a hard link would send log lines into another file. Opening a fifo for writing
    // can block while nobody reads it, so the logger must refuse it without hanging.
    const Case cases[] = {
        {"symlink", [&] { std::filesystem::create_symlink(target, logPath); }},
        {"fifo", [&] { ASSERT_EQ(mkfifo(logPath.c_str(), 0600), 0); }},
        {"hard link", [&] { std::filesystem::create_hard_link(target, logPath); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(logPath);
        // The refusal is remembered until a reset, so each case needs one to get its own warning.
        // Daemon mode is not turned on again, which leaves the echo on standard error.
        w_logging_reset();
        w_set_section_provider(testProvider);
        log_set_tag("kelto-test");
        g_sectionText = R"({"log_format":["plain","json"]})";
        c.make();
        ::testing::internal::CaptureStderr();
        minfo("one");
        minfo("two");
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(readFile(target), "x");
        const std::string warning = "kelto: not writing log 'logs/kelto-manager.log': ";
        // First and last occurrence are the same, so two messages gave one warning; the next check
        // makes sure that it is there at all.
        EXPECT_EQ(err.find(warning), err.rfind(warning));
        EXPECT_THAT(err, HasSubstr(warning));
        // Refusing the plain file must not lose the message: it is still echoed and still reaches
        // the JSON file.
        EXPECT_THAT(err, HasSubstr("kelto-test: INFO: two\n"));
        EXPECT_THAT(json(), HasSubstr("\"two\""));
        // Removed so that "two" in the next case can't come from this one.
        std::filesystem::remove(m_dir / LOGJSONFILE);
    }
}

// The file stays open from line to line: what happens to it in between decides where the next
// line goes.
TEST_F(DaemonLogging, HeldFileFollowsRotationAndOutlivesUsedUpDescriptors)
{
    const auto logPath = m_dir / LOGFILE;
    const auto rotated = m_dir / "logs/rotated.log";
    const auto other = m_dir / "other";
    // Set only by the case that takes over the logger's descriptor; -1 means that there is nothing
    // to close.
    int reusedNumber = -1;
    struct Case
    {
        const char* name;
        // What happens to the file between the two messages, while the logger still holds it open.
        std::function<void()> between;
        bool noDescriptorLeft;
        std::filesystem::path second; // where the second line goes, empty when it is dropped
    };
    const Case cases[] = {
        {"untouched, no descriptor left", [] {}, true, logPath},
        {"rotated", [&] { std::filesystem::rename(logPath, rotated); }, false, logPath},
        // Lost otherwise: after the rotated lines is the best place left.
        {"rotated, no descriptor left", [&] { std::filesystem::rename(logPath, rotated); }, true, rotated},
        {"replaced by a symlink",
         [&]
         {
             std::filesystem::rename(logPath, rotated);
             std::filesystem::create_symlink(other, logPath);
         },
         false, {}},
        {"descriptor closed and its number reused",
         [&]
         {
             // Finds the number under which the logger holds its file.
             reusedNumber = testkit::heldDescriptor(logPath);
             ASSERT_GE(reusedNumber, 0);
             const int reused = open(other.c_str(), O_WRONLY | O_CLOEXEC);
             // Closes the logger's file and puts "other" under the same number. A logger that
             // trusted the number alone would now write into "other".
             ASSERT_EQ(dup2(reused, reusedNumber), reusedNumber);
             close(reused);
         },
         false, logPath},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(logPath);
        std::filesystem::remove(rotated);
        // The case that reuses the number opens this file without creating it, and its "x" shows
        // afterwards that no log line went there.
        std::ofstream(other).put('x');
        w_logging_reset();
        w_set_section_provider(testProvider);
        log_set_daemon_mode(1);
        minfo("first");
        c.between();
        ::testing::internal::CaptureStderr();
        {
            // Only some cases need the guard. The block ends its life right after the second
            // message, since reading the files back needs descriptors again.
            std::optional<testkit::NoDescriptorLeft> exhausted;
            if (c.noDescriptorLeft)
            {
                exhausted.emplace();
            }
            minfo("second");
        }
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(readFile(other), "x");
        // After a rotation the first line is in the renamed file, otherwise still at the log path.
        const std::string first = std::filesystem::exists(rotated) ? readFile(rotated) : plain();
        EXPECT_THAT(first, HasSubstr("INFO: first\n"));
        for (const auto& file : {logPath, rotated})
        {
            const std::string text = std::filesystem::is_regular_file(file) ? readFile(file) : "";
            // Checks both places, so the second line must be in the expected file and not in the
            // other as well. An empty expected path matches neither.
            EXPECT_EQ(text.find("INFO: second\n") != std::string::npos, file == c.second) << file;
        }
        if (reusedNumber >= 0)
        {
            close(reusedNumber);
            reusedNumber = -1;
        }
        std::filesystem::remove(logPath);
    }
}

TEST_F(DaemonLogging, MissingFileCreatedWithFixedMode)
{
    // This mask would reduce a new file to 0600. The expected 0660 shows that the mode is set
    // whatever the mask is.
    const mode_t old = umask(077);
    minfo("created");
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat((m_dir / LOGFILE).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    const struct group* group = getgrnam("kelto-manager");
    // Giving the file to that group takes root and an existing group, so ownership is checked only
    // then.
    if (getuid() == 0 && group != nullptr)
    {
        EXPECT_EQ(st.st_gid, group->gr_gid);
        EXPECT_EQ(st.st_uid, 0u);
    }
}

TEST_F(DaemonLogging, EchoFollowsDaemonModeAndNoEchoForms)
{
    // Outside daemon mode messages are echoed to standard error, except by the no-echo forms; the
    // file gets them in each case.
    log_set_daemon_mode(0);
    ::testing::internal::CaptureStderr();
    merror("echoed");
    merror_no_echo("quiet");
    log_set_daemon_mode(1);
    merror("detached");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("ERROR: echoed\n"));
    EXPECT_THAT(err, Not(HasSubstr("quiet")));
    EXPECT_THAT(err, Not(HasSubstr("detached")));
    EXPECT_THAT(plain(), HasSubstr("ERROR: quiet\n"));
    EXPECT_THAT(plain(), HasSubstr("ERROR: detached\n"));
}

TEST_F(DaemonLogging, PlainOnlyLineDoesNotReadConfiguration)
{
    g_sectionText = R"({"log_format":["json"]})";
    mplain_info("early");
    // The plain form writes without asking for the format, so it works before the configuration
    // can be read, and it goes to the plain file although JSON alone is configured.
    EXPECT_EQ(g_sectionCalls, 0);
    EXPECT_THAT(plain(), HasSubstr("INFO: early\n"));
    EXPECT_FALSE(hasJson());
    minfo("later");
    // The first ordinary message reads the section, and from then on the line goes to JSON alone.
    EXPECT_EQ(g_sectionCalls, 1);
    EXPECT_THAT(json(), HasSubstr("\"later\""));
    EXPECT_THAT(plain(), Not(HasSubstr("later")));
}

// The callback takes a va_list, so this wrapper makes one from ordinary arguments.
void callModule(int level, const char* msg, ...)
{
    va_list args;
    va_start(args, msg);
    w_module_log_callback(level, "mod-tag", "/src/module.c", 7, "modfn", msg, args);
    va_end(args);
}

TEST_F(DaemonLogging, ModuleCallbackMapsLevels)
{
    struct Case
    {
        int debugLevel;
        int moduleLevel;
        const char* expected; // nullptr: dropped
    };
    // Level 0 is debug and needs debug level 1, while 5 is finer and needs 2. 1 to 3 are info,
    // warning and error at any debug level; 7 and -1 are unknown and dropped. Level 4 exits and is
    // tested separately.
    const Case cases[] = {
        {0, 0, nullptr},
        {1, 0, "DEBUG"},
        {0, 1, "INFO"},
        {0, 2, "WARNING"},
        {0, 3, "ERROR"},
        {1, 5, nullptr},
        {2, 5, "DEBUG"},
        {2, 7, nullptr},
        {2, -1, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.debugLevel << "/" << c.moduleLevel);
        std::filesystem::remove(m_dir / LOGFILE);
        // Sets the debug level back to 0, from which the loop below counts up.
        w_logging_reset();
        log_set_daemon_mode(1);
        for (int i = 0; i < c.debugLevel; ++i)
        {
            log_increase_debug();
        }
        callModule(c.moduleLevel, "value %d", 5);
        if (c.expected == nullptr)
        {
            EXPECT_THAT(plain(), Not(HasSubstr("value 5")));
        }
        else
        {
            // With debugging on, the process number in brackets follows the tag; otherwise a colon
            // does.
            EXPECT_THAT(plain(), HasSubstr(std::string("mod-tag") + (c.debugLevel ? "[" : ": ")));
            EXPECT_THAT(plain(), HasSubstr(std::string(c.expected) + ": value 5\n"));
        }
    }
}

TEST_F(DaemonLogging, FatalFormsExitAfterWriting)
{
    // The statement runs in a child process, but the log file is on disk, so the parent can read
    // what the child wrote before it exited. Daemon mode keeps standard error silent, hence the
    // empty pattern.
    EXPECT_EXIT(callModule(4, "module gave up"), ::testing::ExitedWithCode(1), "");
    EXPECT_THAT(plain(), HasSubstr("mod-tag: CRITICAL: module gave up\n"));
    // The message is a format that takes an error number and its text, here 12 and "Cannot
    // allocate memory".
    EXPECT_EXIT(merror_exit(MEM_ERROR, 12, "Cannot allocate memory"), ::testing::ExitedWithCode(1), "");
    EXPECT_THAT(plain(),
                HasSubstr("kelto-test: CRITICAL: (1102): Could not acquire memory due to [(12)-(Cannot allocate "
                          "memory)].\n"));
}

// Calls a logging form that takes a va_list, with the source position of this helper.
void viaList(void (*form)(const char*, int, const char*, const char*, va_list), const char* msg, ...)
{
    va_list args;
    va_start(args, msg);
    form(__FILE__, __LINE__, __func__, msg, args);
    va_end(args);
}

// Each form writes its level under its tag, to the JSON file too unless it is a plain form;
// the plain debug line waits for debug level 1.
TEST_F(DaemonLogging, EachFormWritesItsLevelAndTag)
{
    struct Case
    {
        const char* name;
        std::function<void()> write;
        const char* line;
        const char* tag;
        // Whether the line must also reach the JSON file; both formats are configured, so false
        // shows that the form passes it by.
        bool json;
    };
    const Case cases[] = {
        {"info_va", [] { viaList(log_info_va, "value %d", 5); }, "INFO: value 5\n", "kelto-test", true},
        {"warning_va", [] { viaList(log_warning_va, "value %d", 5); }, "WARNING: value 5\n", "kelto-test", true},
        {"error_va", [] { viaList(log_error_va, "value %d", 5); }, "ERROR: value 5\n", "kelto-test", true},
        {"tagged_error_no_echo",
         [] { log_tagged_error_no_echo("other-tag", __FILE__, __LINE__, __func__, "value %d", 5); },
         "ERROR: value 5\n", "other-tag", true},
        {"plain_info", [] { log_plain_info(__FILE__, __LINE__, __func__, "value %d", 5); }, "INFO: value 5\n",
         "kelto-test", false},
        {"plain_warning", [] { log_plain_warning(__FILE__, __LINE__, __func__, "value %d", 5); },
         "WARNING: value 5\n", "kelto-test", false},
        {"plain_error", [] { log_plain_error(__FILE__, __LINE__, __func__, "value %d", 5); }, "ERROR: value 5\n",
         "kelto-test", false},
        {"plain_debug1",
         []
         {
             // At debug level 0 this line must vanish; after the increase the next one is written.
             log_plain_debug1(__FILE__, __LINE__, __func__, "dropped %d", 0);
             log_increase_debug();
             log_plain_debug1(__FILE__, __LINE__, __func__, "value %d", 5);
         },
         "DEBUG: value 5\n", "kelto-test", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Removes the files of the previous case, whose lines would satisfy the same checks.
        std::filesystem::remove_all(m_dir / "logs");
        std::filesystem::create_directory(m_dir / "logs");
        w_logging_reset();
        w_set_section_provider(testProvider);
        log_set_tag("kelto-test");
        log_set_daemon_mode(1);
        g_sectionText = R"({"log_format":["plain","json"]})";
        c.write();
        EXPECT_THAT(plain(), HasSubstr(c.line));
        EXPECT_THAT(plain(), HasSubstr(c.tag));
        EXPECT_THAT(plain(), Not(HasSubstr("dropped")));
        EXPECT_EQ(json().find("value 5") != std::string::npos, c.json);
    }
}

// The exiting forms write their line, at the level given or as critical, then exit 1.
TEST_F(DaemonLogging, ExitingFormsWriteTheirLevel)
{
    struct Case
    {
        const char* name;
        std::function<void()> write;
        const char* line;
    };
    const Case cases[] = {
        {"level_exit", [] { log_level_exit(LOGLEVEL_ERROR, __FILE__, __LINE__, __func__, "gave up %d", 1); },
         "kelto-test: ERROR: gave up 1\n"},
        {"plain_critical_exit", [] { log_plain_critical_exit(__FILE__, __LINE__, __func__, "gave up %d", 2); },
         "kelto-test: CRITICAL: gave up 2\n"},
        {"tagged_critical_exit",
         [] { log_tagged_critical_exit("other-tag", __FILE__, __LINE__, __func__, "gave up %d", 3); },
         "other-tag: CRITICAL: gave up 3\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Lines of earlier cases stay in the file; the numbers 1 to 3 tell them apart.
        EXPECT_EXIT(c.write(), ::testing::ExitedWithCode(1), "");
        EXPECT_THAT(plain(), HasSubstr(c.line));
    }
}

TEST_F(DaemonLogging, SectionProviderAndConfigReport)
{
    // A null name gives null, and so does any name while no provider is set.
    EXPECT_EQ(w_get_section(nullptr), nullptr);
    w_set_section_provider(nullptr);
    EXPECT_EQ(w_get_section("logging"), nullptr);
    w_set_section_provider(testProvider);
    g_sectionText = R"({"log_format":["json"]})";
    w_logging_init();
    cJSON* config = w_logging_get_config();
    char* printed = cJSON_PrintUnformatted(config);
    // The report shows the format in effect: a list with "json" alone turns the plain file off.
    EXPECT_STREQ(printed, R"({"logging":{"plain":"no","json":"yes"}})");
    // Both the printed text and the object belong to the caller.
    free(printed);
    cJSON_Delete(config);
}

TEST(VersionBanner, ExitsWithBannerOnStandardError)
{
    // The pattern is matched against standard error, and the exit code is 0 because showing the
    // version is no failure.
    EXPECT_EXIT(print_version_exit(), ::testing::ExitedWithCode(0), "Kelto Manager v[0-9]+\\.[0-9]+\\.[0-9]+ - ");
}
} // namespace
