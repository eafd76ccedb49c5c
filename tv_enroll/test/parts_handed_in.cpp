// The daemon's state handed to every part once before the tests, as start-up does.
#include <gtest/gtest.h>

#include <tv_enroll/enrolld.h>

namespace
{
class PartsHandedIn : public ::testing::Environment
{
public:
    void SetUp() override
    {
        enrolld_hand_in_parts();
    }
};

[[maybe_unused]] ::testing::Environment* const g_handedIn = ::testing::AddGlobalTestEnvironment(new PartsHandedIn);
} // namespace
