// The test kit's temporary directory, under the name the RocksDB tests use.
#pragma once
#include <testkit/temporaryDirectory.hpp>

using TempDir = testkit::TemporaryDirectory;
