// Tests of the module log: no callback, levels, tags and call sites, composed tags, the
// log hook reaching the host.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <log_hook/logHook.hpp>
#include <module_log/moduleLog.hpp>

namespace
{
// One captured log line. It owns its strings, so the checks do not depend on the pointers passed
// to the callback.
struct Line
{
    int level;
    std::string tag;
    std::string file;
    int line;
    std::string function;
    std::string text;
};

// The capturing callback is a plain function without state of its own, so the lines are kept in
// one static vector shared by the tests.
std::vector<Line>& lines()
{
    static std::vector<Line> captured;
    return captured;
}

void capture(int level, const char* tag, const char* file, int line, const char* function, const char* format,
             va_list args)
{
    char text[256];
    // Longer text is cut to 255 characters plus the terminator.
    vsnprintf(text, sizeof(text), format, args);
    lines().push_back({level, tag, file, line, function, text});
}

class ModuleLogTest : public ::testing::Test
{
protected:
    void SetUp() override { lines().clear(); }
    // The callback outlives a test unless it is removed, so it is cleared here along with the
    // lines cleared in SetUp.
    void TearDown() override { Log::assignLogFunction(nullptr); }
};
} // namespace

TEST_F(ModuleLogTest, NothingHappensWithoutCallback)
{
    Log::assignLogFunction(nullptr);
    EXPECT_FALSE(Log::hasLogFunction());
    const Log::LogFn logger {"tag"};
    Log::error(logger, "%s %d", KELTO_LOG_SITE, "x", 1);
    EXPECT_TRUE(lines().empty());
}

TEST_F(ModuleLogTest, EachHelperPassesItsLevelTagAndCallSite)
{
    Log::assignLogFunction(capture);
    ASSERT_TRUE(Log::hasLogFunction());
    const Log::LogFn logger {"kelto-manager-portald:auth"};

    Log::debug(logger, "d %d", {"a.cpp", 1, "fa"}, 10);
    Log::info(logger, "i %s", {"b.cpp", 2, "fb"}, "x");
    Log::warning(logger, "w %zu", {"c.cpp", 3, "fc"}, static_cast<size_t>(7));
    Log::error(logger, "e", {"d.cpp", 4, "fd"});
    Log::debugVerbose(logger, "v %c", {"e.cpp", 5, "fe"}, 'q');

    // An ASSERT, so that a missing line ends the test before the loop indexes past the vector.
    ASSERT_EQ(lines().size(), 5U);
    const std::vector<std::pair<int, std::string>> expected {{0, "d 10"}, {1, "i x"}, {2, "w 7"}, {3, "e"}, {5, "v q"}};
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(lines()[i].level, expected[i].first);
        EXPECT_EQ(lines()[i].text, expected[i].second);
        EXPECT_EQ(lines()[i].tag, "kelto-manager-portald:auth");
        EXPECT_EQ(lines()[i].line, static_cast<int>(i + 1));
        EXPECT_EQ(lines()[i].file, std::string(1, static_cast<char>('a' + i)) + ".cpp");
        EXPECT_EQ(lines()[i].function, std::string("f") + static_cast<char>('a' + i));
    }
}

TEST_F(ModuleLogTest, CallSiteMacroNamesTheCaller)
{
    Log::assignLogFunction(capture);
    Log::info(Log::LogFn {"t"}, "x", KELTO_LOG_SITE);
    ASSERT_EQ(lines().size(), 1U);
    // GoogleTest places the code of a test in a method called TestBody, which is what __func__
    // yields here.
    EXPECT_EQ(lines()[0].function, "TestBody");
    // Only part of the path is compared, since __FILE__ may carry directories that depend on the
    // build.
    EXPECT_NE(lines()[0].file.find("moduleLogTest.cpp"), std::string::npos);
}

TEST(LogFnCompose, ReplacesOrAddsTheParenthesisedPart)
{
    // An existing parenthesised part is replaced, not nested, and a tag with nothing before its
    // "(" yields the bare name.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases {
        {"a:b", "cacerts", "a:b(cacerts)"},
        {"a:b(x)", "cacerts", "a:b(cacerts)"},
        {"", "cacerts", "cacerts"},
        {"(x)", "cacerts", "cacerts"},
        {"kelto-manager-portald:http-server", "restinio", "kelto-manager-portald:http-server(restinio)"},
    };
    for (const auto& [tag, name, composed] : cases)
    {
        EXPECT_EQ(Log::LogFn {tag}.compose(name), composed) << tag;
    }
}

// Lines of the libraries below the module reach the host under the module's tag,
// their text never read as a format.
TEST_F(ModuleLogTest, LogHookReachesTheHostUnderTheModuleTag)
{
    Log::assignLogFunction(capture);
    // Static because routeLogHook keeps the logger's address beyond this test body.
    static const Log::LogFn logger {"kelto-manager-stationd:task-manager"};
    Log::routeLogHook(logger);
    log_hook::write(log_hook::Level::Debug, "d");
    log_hook::write(log_hook::Level::Info, "i");
    // Read as a format, this text would fetch arguments that were not passed, and "%n" would write
    // through one; it must arrive unchanged.
    log_hook::write(log_hook::Level::Warning, "100% %s %n");
    // The view covers only the first character of "e cut", so receiving "e" proves that its length
    // is respected.
    log_hook::write(log_hook::Level::Error, std::string_view("e cut", 1));
    // TearDown resets only the callback, so the hook is taken out here.
    log_hook::install(nullptr);

    const std::vector<std::pair<int, std::string>> expected {{0, "d"}, {1, "i"}, {2, "100% %s %n"}, {3, "e"}};
    ASSERT_EQ(lines().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(lines()[i].level, expected[i].first);
        EXPECT_EQ(lines()[i].text, expected[i].second);
        EXPECT_EQ(lines()[i].tag, "kelto-manager-stationd:task-manager");
    }
}
