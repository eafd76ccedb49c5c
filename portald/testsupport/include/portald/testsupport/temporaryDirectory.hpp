// The test kit's temporary directory, under the portal module's test names.
#pragma once
// The portal module's tests name the test kit's temporary directory here.
#include <testkit/temporaryDirectory.hpp>

namespace portald::testsupport
{
using testkit::TemporaryDirectory;
} // namespace portald::testsupport
