// TempDir, the configuration tests' name for testkit's temporary directory.
#pragma once
#include <testkit/temporaryDirectory.hpp>

namespace manager_config::test
{
using TempDir = testkit::TemporaryDirectory;
} // namespace manager_config::test
