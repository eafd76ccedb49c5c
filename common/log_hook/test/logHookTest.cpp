// Tests of the log hook: standard error until a function is installed and after a reset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <log_hook/logHook.hpp>

namespace
{
std::vector<std::string> g_lines;

void capture(log_hook::Level level, std::string_view text)
{
    g_lines.push_back(std::to_string(static_cast<int>(level)) + " " + std::string(text));
}
} // namespace

TEST(LogHook, StandardErrorUntilInstalledAndAfterReset)
{
    testing::internal::CaptureStderr();
    log_hook::write(log_hook::Level::Warning, "first");
    log_hook::install(capture);
    log_hook::write(log_hook::Level::Error, "routed");
    log_hook::write(log_hook::Level::Debug, std::string_view("cut here", 3));
    log_hook::install(nullptr);
    log_hook::write(log_hook::Level::Info, "back");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARNING: first\nINFO: back\n");
    EXPECT_EQ(g_lines, (std::vector<std::string> {"3 routed", "0 cut"}));
}
