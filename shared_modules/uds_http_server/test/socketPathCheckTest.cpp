// Tests of socketPathIsUsable: every case with its reason, regular files left alone,
// relative paths, an unwritable parent.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <uds_http_server/socketPathCheck.hpp>

#include "testSupport.hpp"

using kelto::uds_http::socketPathIsUsable;
using udstest::TempDir;

namespace
{
// Checks the answer of socketPathIsUsable together with the reason text it hands back. A table of
// cases covers the plain outcomes: each prepares its own temporary directory, names a path in it
// and states the expected answer. Separate tests cover what the table cannot express: file content
// after the check, a path relative to the working directory, and a process without root's rights,
// which needs a forked child.
int bindSocketAt(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << path;
    return fd;
}

// A path of exactly `length` bytes inside the directory (nested directories where one name is too short).
std::string pathOfLength(const std::string& root, size_t length)
{
    std::string directory = root;
    // Nests only when more than 200 characters remain, which keeps the last name under the usual
    // 255-byte limit. For 107 with a 20-character root, 86 remain, so no folder is made and the
    // name is 86 characters. The root must be shorter than length by at least one, as the
    // subtraction is unsigned.
    while (length - directory.size() - 1 > 200)
    {
        directory += "/" + std::string(100, 'd');
        std::filesystem::create_directory(directory);
    }
    return directory + "/" + std::string(length - directory.size() - 1, 's');
}

struct Case
{
    const char* name;
    // Runs before the check and may create files, so each case needs a fresh directory; several of
    // them use the same name x.sock.
    std::function<std::string(const TempDir&)> prepare; // returns the path to check
    bool usable;
    // Takes the directory because some messages quote a path inside it. It is null for usable
    // cases and must not be called there, since calling an empty std::function throws.
    std::function<std::string(const TempDir&)> reason;
};
} // namespace

TEST(SocketPathIsUsable, AnswersEveryCaseWithItsReason)
{
    const std::vector<Case> cases {
        {"empty path", [](const TempDir&) { return std::string(); }, false,
         [](const TempDir&) { return std::string("the resolved socket path is empty"); }},
        {"108 bytes", [](const TempDir& d) { return pathOfLength(d.path(), 108); }, false,
         [](const TempDir&) {
             return std::string("it is 108 characters, over the 107-character limit for Unix domain sockets");
         }},
        {"107 bytes", [](const TempDir& d) { return pathOfLength(d.path(), 107); }, true, nullptr},
        {"missing entry", [](const TempDir& d) { return d.file("x.sock"); }, true, nullptr},
        {"regular file",
         [](const TempDir& d) {
             // The temporary stream closes at the end of the statement, so the data is written out
             // before the path is checked.
             std::ofstream(d.file("x.sock")) << "data";
             return d.file("x.sock");
         },
         false,
         [](const TempDir&) {
             return std::string("a file that is not a socket already exists there, and it will not be removed");
         }},
        {"old socket",
         [](const TempDir& d) {
             ::close(bindSocketAt(d.file("x.sock")));
             return d.file("x.sock");
         },
         true, nullptr},
        {"link to a socket",
         [](const TempDir& d) {
             ::close(bindSocketAt(d.file("real.sock")));
             // The check has to look through the link: the link itself is not a socket, but its
             // target is.
             std::filesystem::create_symlink(d.file("real.sock"), d.file("x.sock"));
             return d.file("x.sock");
         },
         true, nullptr},
        {"missing parent", [](const TempDir& d) { return d.file("queue/sockets/x.sock"); }, false,
         [](const TempDir& d) { return "its parent directory '" + d.file("queue/sockets") + "' does not exist"; }},
        {"parent is a file",
         [](const TempDir& d) {
             std::filesystem::create_directory(d.file("queue"));
             // Something does exist at the parent path, yet it is not a directory; the expected
             // reason is the same as for a missing one.
             std::ofstream(d.file("queue/sockets")) << "";
             return d.file("queue/sockets/x.sock");
         },
         false,
         [](const TempDir& d) { return "its parent directory '" + d.file("queue/sockets") + "' does not exist"; }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = c.prepare(dir);
        // The marker shows whether the check wrote to its output: it must survive a usable answer
        // and be replaced on a refusal.
        std::string reason = "untouched";
        EXPECT_EQ(socketPathIsUsable(path, reason), c.usable);
        EXPECT_EQ(reason, c.usable ? std::string("untouched") : c.reason(dir));
    }
}

TEST(SocketPathIsUsable, LeavesARegularFileInPlace)
{
    TempDir dir;
    std::ofstream(dir.file("x.sock")) << "data";
    std::string reason;
    EXPECT_FALSE(socketPathIsUsable(dir.file("x.sock"), reason));
    std::ifstream in(dir.file("x.sock"));
    std::string content;
    in >> content;
    // Comparing the content, not just the existence, would also catch a check that truncates or
    // recreates the file.
    EXPECT_EQ(content, "data");
}

TEST(SocketPathIsUsable, PathWithoutSlashChecksTheCurrentDirectory)
{
    TempDir dir;
    const auto previous = std::filesystem::current_path();
    // The working directory belongs to the whole process, so it is put back before the expectation
    // and before TempDir removes the directory it points to.
    std::filesystem::current_path(dir.path());
    std::string reason;
    const bool usable = socketPathIsUsable("x.sock", reason);
    std::filesystem::current_path(previous);
    EXPECT_TRUE(usable) << reason;
}

// Root may write anywhere; the refusal is checked from a child that gave up its privileges.
TEST(SocketPathIsUsable, UnwritableParentFromAnUnprivilegedProcess)
{
    TempDir dir;
    const auto sockets = dir.file("queue/sockets");
    std::filesystem::create_directories(sockets);
    // The two upper folders stay searchable for everyone, so the child can reach the last one and
    // the refusal comes from its missing write bit alone.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    std::filesystem::permissions(dir.file("queue"), std::filesystem::perms(0755));
    std::filesystem::permissions(sockets, std::filesystem::perms(0555));
    const std::string expected = "its parent directory '" + sockets + "' is not writable";

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit code: 0 for the expected refusal, 1 for a wrong answer, 3
    // when it could not drop its rights. It leaves with _exit, so it neither runs the parent's
    // exit handlers nor returns through TempDir's destructor, which would act on the directory the
    // parent still uses.
    if (child == 0)
    {
        // The group goes first, because after setuid the process no longer has the right to change
        // it. A run that is not root skips both calls, as the 0555 mode already binds it.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
        {
            ::_exit(3);
        }
        std::string reason;
        const bool usable = socketPathIsUsable(sockets + "/x.sock", reason);
        ::_exit(!usable && reason == expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so this is settled before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::filesystem::permissions(sockets, std::filesystem::perms(0755));
}
