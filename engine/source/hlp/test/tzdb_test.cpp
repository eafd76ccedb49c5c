#include <algorithm>
#include <mutex>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <date/tz.h>

#include <base/logging/managerLog.hpp>
#include <hlp/tzdb.hpp>

namespace
{
using ::testing::HasSubstr;

// Routes the manager log's standard-error copy into a string.
class InitTZDB : public ::testing::Test
{
protected:
    void SetUp() override
    {
        base::logging::ManagerLogConfig config;
        config.writePlain = false;
        config.writeJson = false;
        config.writeStderr = true;
        base::logging::ManagerLogDeps deps;
        deps.write = [this](int fd, const char* data, size_t size) -> ssize_t
        {
            if (fd == STDERR_FILENO)
            {
                std::lock_guard lock(m_mutex);
                m_text.append(data, size);
            }
            return static_cast<ssize_t>(size);
        };
        base::logging::setManagerLogDeps(config, deps);
    }

    void TearDown() override { base::logging::setManagerLogDeps({}, {}); }

    std::string taken()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_text, {});
    }

    std::mutex m_mutex;
    std::string m_text;
};

TEST_F(InitTZDB, SystemDatabaseLoadsQuietly)
{
    hlp::initTZDB("/usr/share/zoneinfo/", false, "");
    EXPECT_EQ(taken(), "");
    EXPECT_NO_THROW(date::locate_zone("Europe/Madrid"));
}

TEST_F(InitTZDB, SettingsThatCannotBeHonouredAreOneLine)
{
    hlp::initTZDB("/var/lib/tzdb/iana", true, "2024a");
    const auto text = taken();
    EXPECT_THAT(text, HasSubstr("WARNING"));
    EXPECT_THAT(text,
                HasSubstr("[hlp::timezone] Using the system timezone database '/usr/share/zoneinfo'; not available and "
                          "ignored: database path '/var/lib/tzdb/iana', auto-update, forced version '2024a'"));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    EXPECT_NO_THROW(date::locate_zone("America/New_York"));

    // The engine's default directory alone is only worth an informative line.
    hlp::initTZDB("/opt/home/data/tzdb/iana", false, "");
    const auto pathOnly = taken();
    EXPECT_THAT(pathOnly, HasSubstr("INFO"));
    EXPECT_THAT(pathOnly, HasSubstr("ignored: database path '/opt/home/data/tzdb/iana'"));
}
} // namespace
