// Tests of the startup settings: the internal-options path in each mode, exact log level names.
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <conf/internalOptionsPath.hpp>
#include <conf/logLevel.hpp>

// The home is passed in both calls but may affect only the standalone result; in manager mode the
// directory is fixed at build time.
TEST(InternalOptionsPath, StandaloneUsesTheHomeManagerModeTheConfigurationDirectory)
{
    EXPECT_EQ(conf::internalOptionsPath(true, "/var/opt/x"), "/var/opt/x/etc/kelto-manager-internal-options.conf");
    EXPECT_EQ(conf::internalOptionsPath(false, "/var/opt/x"),
              KELTO_CONFIG_DIR "/kelto-manager-internal-options.conf");
}

TEST(LogLevelNames, ExactNamesOnly)
{
    const std::vector<std::pair<std::string, logging::Level>> names {
        {"trace", logging::Level::Trace},
        {"debug", logging::Level::Debug},
        {"info", logging::Level::Info},
        {"warning", logging::Level::Warning},
        {"error", logging::Level::Error},
        {"critical", logging::Level::Critical},
        {"off", logging::Level::Off},
    };
    for (const auto& [name, level] : names)
    {
        EXPECT_EQ(conf::logLevelFromName(name), level) << name;
    }
    // One near miss for each kind of leniency that is ruled out: another case, a short form, an
    // empty text, a leading space and a number.
    for (const std::string name : {"Info", "warn", "", " info", "6"})
    {
        try
        {
            conf::logLevelFromName(name);
            // Records the failure without leaving the test, so the remaining names are still
            // tried.
            ADD_FAILURE() << name << " accepted";
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_EQ(std::string(e.what()), "Invalid log level: '" + name + "'");
        }
    }
}
