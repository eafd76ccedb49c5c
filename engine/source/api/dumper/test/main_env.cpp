// The dumper tests' environment: standalone logging so the tests can capture log lines.
#include <cstdlib>

#include <gtest/gtest.h>

#include <base/logging/control.hpp>

namespace
{
// Standalone logging from the first test on, so log lines reach the default logger.
class StandaloneLogging : public ::testing::Environment
{
public:
    void SetUp() override
    {
        setenv("KELTO_ENGINE_STANDALONE", "true", 1);
        logging::initStandaloneIfNeeded(logging::Level::Info);
    }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new StandaloneLogging);
} // namespace
