// Tests of the user and group lookups for known and unknown names, and of the chroot.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <shared/privsep_op.h>
#include <testkit/temporaryDirectory.hpp>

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

// A group entry read into the caller's buffer: found, unknown, or a buffer too small (ERANGE).
TEST(UserGroupLookup, GroupEntryIntoTheCallersBuffer)
{
    struct Case
    {
        const char* name;
        size_t size;
        bool found;
    };
    for (const Case& c : {Case {"root", 4096, true}, Case {"no-such-group-kelto", 4096, false}, Case {"root", 1, false}})
    {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.size));
        struct group entry {};
        char buffer[4096];
        errno = 0;
        struct group* found = w_getgrnam(c.name, &entry, buffer, c.size);
        EXPECT_EQ(found != nullptr, c.found);
        if (found)
        {
            EXPECT_EQ(found, &entry);
            EXPECT_EQ(entry.gr_gid, 0u);
            EXPECT_STREQ(entry.gr_name, "root");
        }
        if (c.size == 1)
        {
            EXPECT_EQ(errno, ERANGE);
        }
    }
}

// The chroot leaves a child in the new root at "/"; a folder that is not there is refused.
TEST(Chroot, ChildSeesTheNewRootAtItsTop)
{
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "chroot needs root";
    }
    testkit::TemporaryDirectory root("kelto-chroot");
    std::ofstream(root.path() / "inside") << "x";
    EXPECT_EQ(Privsep_Chroot((root.path() / "absent").c_str()), -1);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        const bool moved = Privsep_Chroot(root.path().c_str()) == 0;
        char cwd[16] = "";
        const bool atTop = getcwd(cwd, sizeof cwd) != nullptr && std::string(cwd) == "/";
        _exit(moved && atTop && access("/inside", F_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
} // namespace
