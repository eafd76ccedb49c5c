#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <shared/version_op.h>

namespace
{
TEST(HostVersion, UnameFieldsAndAVersion)
{
    struct utsname names {};
    ASSERT_EQ(uname(&names), 0);
    host_version_t* info = get_unix_version();
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->sysname, names.sysname);
    EXPECT_STREQ(info->nodename, names.nodename);
    EXPECT_STREQ(info->machine, names.machine);
    ASSERT_NE(info->os_version, nullptr);
    free_host_version(info);
    free_host_version(nullptr);
}
} // namespace
