// The rule of every reader of a shared tree, on a real tree: which entries open, what they
// read, and the error of each refusal.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <shared/shared_file.h>
#include <testkit/temporaryDirectory.hpp>

namespace
{
namespace fs = std::filesystem;

// Builds a tree "shared" beside a directory "outside", then opens a table of paths with
// w_open_shared_file. A refused row must give -1 and its error; an accepted one must give a
// blocking, close-on-exec descriptor, the right size in st, and the content that readAll returns.
// The follow column says whether a link at the end of the path may be followed. Two calls after
// the table cover a path outside the tree and a tree name with a trailing slash.
struct Case
{
    const char* path; // below the tree
    int follow;
    const char* content; // nullptr: refused with error
    int error;
};

// Collects up to 256 bytes at a time until read gives 0 or fails, so a read error shows up as
// shorter text. The descriptor stays open for the caller to close.
std::string readAll(int fd)
{
    std::string text;
    char block[256];
    for (ssize_t got; (got = read(fd, block, sizeof block)) > 0;)
    {
        text.append(block, static_cast<size_t>(got));
    }
    return text;
}

TEST(SharedFile, OnlyTheTreesOwnRegularFilesOpenAndALinkIsFollowedOnceInsideIt)
{
    const testkit::TemporaryDirectory dir("kelto-shared-file");
    const fs::path tree = dir.path() / "shared";
    dir.write("outside/client.keys", "001 web any key\n");
    dir.write("shared/common/agent.conf", "<common/>\n");
    dir.write("shared/web/own", "own\n");
    dir.write("shared/web/twin", "twin\n");
    fs::create_hard_link(tree / "web/twin", tree / "web/twin2");
    // By its path this is a regular file inside the tree; only its link count of 2 tells that it
    // has another name.
    fs::create_hard_link(dir.path() / "outside/client.keys", tree / "web/keys.conf");
    fs::create_symlink("../common/agent.conf", tree / "web/rel");
    fs::create_symlink(tree / "common/agent.conf", tree / "web/abs");
    fs::create_symlink("../../outside/client.keys", tree / "web/up");
    fs::create_symlink(dir.path() / "outside/client.keys", tree / "web/absout");
    // Two links in a row, chain to rel to agent.conf: the target is inside the tree, but following
    // stops after one.
    fs::create_symlink("rel", tree / "web/chain");
    fs::create_symlink("twin", tree / "web/totwin");
    fs::create_symlink("missing", tree / "web/dangling");
    fs::create_directory_symlink(dir.path() / "outside", tree / "web/out");
    fs::create_directory_symlink("../common", tree / "web/in");
    ASSERT_EQ(mkfifo((tree / "web/pipe").c_str(), 0600), 0);
    fs::create_symlink("pipe", tree / "web/topipe");
    // ELOOP covers three cases: a link with follow 0, a second link, and a link in the middle of a
    // path. So web/in/agent.conf is refused although it ends inside the tree. Dot segments are
    // allowed while the result stays inside, as in web/../web/own; climbing out gives EXDEV.
    const Case cases[] = {
        {"web/own", 1, "own\n", 0},
        {"web/./own", 0, "own\n", 0},
        {"web/../web/own", 0, "own\n", 0},
        {"web/rel", 1, "<common/>\n", 0},
        {"web/abs", 1, "<common/>\n", 0},
        {"web/rel", 0, nullptr, ELOOP},
        {"web/twin", 1, nullptr, EMLINK},
        {"web/totwin", 1, nullptr, EMLINK},
        {"web/keys.conf", 1, nullptr, EMLINK},
        {"web/up", 1, nullptr, EXDEV},
        {"web/absout", 1, nullptr, EXDEV},
        {"web/chain", 1, nullptr, ELOOP},
        {"web/dangling", 1, nullptr, ENOENT},
        {"web/out/client.keys", 1, nullptr, ELOOP},
        {"web/in/agent.conf", 1, nullptr, ELOOP},
        {"../outside/client.keys", 1, nullptr, EXDEV},
        {"web/../../outside/client.keys", 1, nullptr, EXDEV},
        {"web/pipe", 1, nullptr, EINVAL},
        {"web/topipe", 1, nullptr, EINVAL},
        {"web", 1, nullptr, EINVAL},
        {"web/own/x", 1, nullptr, ENOTDIR},
    };
    for (const Case& c : cases)
    {
        struct stat st {};
        errno = 0;
        const int fd = w_open_shared_file(tree.c_str(), (tree / c.path).c_str(), c.follow, &st);
        if (c.content == nullptr)
        {
            EXPECT_EQ(fd, -1) << c.path;
            EXPECT_EQ(errno, c.error) << c.path << ": " << strerror(errno);
            if (fd >= 0)
            {
                // Reached only when a refusal failed to happen; closing keeps the remaining rows
                // from running with a leaked descriptor.
                close(fd);
            }
            continue;
        }
        ASSERT_GE(fd, 0) << c.path << ": " << strerror(errno);
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << c.path;
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << c.path;
        EXPECT_EQ(st.st_size, static_cast<off_t>(strlen(c.content))) << c.path;
        EXPECT_EQ(readAll(fd), c.content) << c.path;
        close(fd);
    }
    struct stat st {};
    errno = 0;
    // A path that does not start below the tree is EINVAL, whereas one that starts there and
    // climbs out with ".." is EXDEV.
    EXPECT_EQ(w_open_shared_file(tree.c_str(), (dir.path() / "outside/client.keys").c_str(), 1, &st), -1);
    EXPECT_EQ(errno, EINVAL) << "a path not below the tree";
    // With a trailing slash on the tree, and an absolute link written through it.
    const std::string slashed = tree.string() + "/";
    const int fd = w_open_shared_file(slashed.c_str(), (tree / "web/abs").c_str(), 1, &st);
    ASSERT_GE(fd, 0) << strerror(errno);
    close(fd);
}

} // namespace
