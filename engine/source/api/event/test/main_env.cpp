// Installs the ingest tests' environment (metrics registry, logging).
#include "fixture.hpp"

namespace
{
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new eventtest::Environment);
} // namespace
