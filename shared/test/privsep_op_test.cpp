// Test of the user and group lookups for known and unknown names.
#include <gtest/gtest.h>

#include <shared/privsep_op.h>

namespace
{
TEST(UserGroupLookup, KnownAndUnknownNames)
{
    EXPECT_EQ(Privsep_GetUser("root"), 0u);
    EXPECT_EQ(Privsep_GetGroup("root"), 0u);
    EXPECT_EQ(Privsep_GetUser("no-such-user-kelto"), static_cast<uid_t>(-1));
    EXPECT_EQ(Privsep_GetGroup("no-such-group-kelto"), static_cast<gid_t>(-1));
    EXPECT_EQ(Privsep_GetUser(nullptr), static_cast<uid_t>(-1));
}
} // namespace
