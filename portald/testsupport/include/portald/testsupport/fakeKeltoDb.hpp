// The database daemon stand-in, for the control tests.
#pragma once
// The portal module's tests name the test kit's fake database daemon here.
#include <testkit/fakeKeltoDb.hpp>

namespace portald::testsupport
{
using testkit::FakeKdbReply;
using testkit::FakeKeltoDb;
} // namespace portald::testsupport
