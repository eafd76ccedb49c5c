#pragma once
#include <testkit/temporaryDirectory.hpp>

using TempDir = testkit::TemporaryDirectory;
