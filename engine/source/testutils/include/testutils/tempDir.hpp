#pragma once
#include <testkit/temporaryDirectory.hpp>

namespace testutils
{
using TempDir = testkit::TemporaryDirectory;
} // namespace testutils
