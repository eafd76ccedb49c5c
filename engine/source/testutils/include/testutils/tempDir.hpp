// The temporary directory the engine's tests use.
#pragma once
#include <testkit/temporaryDirectory.hpp>

namespace testutils
{
using TempDir = testkit::TemporaryDirectory;
} // namespace testutils
