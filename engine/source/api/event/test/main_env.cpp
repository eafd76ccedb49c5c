#include "fixture.hpp"

namespace
{
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new eventtest::Environment);
} // namespace
