// Tests of the C face of replacing a file: a table of targets and modes, and what it
// refuses to open.
#include <replacing_file/replace_file.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <replacing_file/replacingFile.hpp>

#include <testkit/temporaryDirectory.hpp>

namespace
{
namespace fs = std::filesystem;

enum class Action
{
    Commit,
    Abort,
    Crash // the writer is killed between its writes and the rename
};

// One case: the target beforehand, what the writer does, and what must be found afterwards.
// oldMode counts just when oldExists is true; a Crash row expects rc and errno 0 because a killed
// writer reports neither.
struct Row
{
    const char* name;
    bool oldExists;
    mode_t oldMode;
    size_t newSize;     // bytes written through the stream
    size_t tmpfsKiB;    // the folder is a tmpfs of this size
    Action action;
    int expectRc;
    int expectErrno;
    bool expectNew;     // the target holds the new content, else the old one
    mode_t expectMode;
};

// Ids other than root's 0, so a replacement left with the writer's own ids shows up as a changed
// owner.
constexpr uid_t OWNER = 4321;
constexpr gid_t GROUP = 8765;

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

size_t temporaries(const fs::path& dir)
{
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(dir))
    {
        count += base::isReplacingTemporary(entry.path().filename().string()) ? 1 : 0;
    }
    return count;
}

// Writes and then commits or aborts; returns the commit's rc and errno.
std::pair<int, int> replace(const fs::path& target, const Row& row)
{
    w_replace_t replacement;
    if (w_replace_open(target.c_str(), 0640, &replacement) != 0)
    {
        return {-2, errno};
    }
    const std::string content(row.newSize, 'n');
    // The result is not looked at here: in the ENOSPC row it is the commit that has to report the
    // failed write.
    std::fwrite(content.data(), 1, content.size(), w_replace_fp(&replacement));
    if (row.action == Action::Crash)
    {
        // SIGKILL discards whatever stdio still buffers, so the flush puts the bytes into the file
        // first.
        std::fflush(w_replace_fp(&replacement));
        ::kill(::getpid(), SIGKILL);
    }
    if (row.action == Action::Abort)
    {
        w_replace_abort(&replacement);
        return {0, 0};
    }
    const int rc = w_replace_commit(&replacement);
    return {rc, rc == 0 ? 0 : errno};
}

// Runs in a child with its own mount namespace, so the tmpfs is private to it;
// returns what differs from the row, empty when all matches.
std::string runRow(const fs::path& dir, const Row& row)
{
    if (row.tmpfsKiB != 0)
    {
        const auto options = "size=" + std::to_string(row.tmpfsKiB) + "k";
        // The order matters: a new namespace first, then private propagation from the root down,
        // since shared mounts would carry the tmpfs back to the parent namespace.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
        {
            return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        }
    }
    const auto target = dir / "data";
    const std::string old = "old content\n";
    if (row.oldExists)
    {
        std::ofstream(target) << old;
        // chown comes before chmod because changing the owner can clear the set-group-ID bit,
        // which the 02750 row needs.
        if (::chown(target.c_str(), OWNER, GROUP) != 0 || ::chmod(target.c_str(), row.oldMode) != 0)
        {
            return "cannot prepare the old file";
        }
    }

    int rc = 0;
    int error = 0;
    if (row.action == Action::Crash)
    {
        const pid_t writer = ::fork();
        if (writer == 0)
        {
            replace(target, row);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(writer, &status, 0);
        // A normal exit means replace returned, so the kill did not happen and the row proves
        // nothing.
        if (!WIFSIGNALED(status))
        {
            return "the writer was not killed";
        }
    }
    else
    {
        std::tie(rc, error) = replace(target, row);
    }

    std::string diff;
    if (rc != row.expectRc || error != row.expectErrno)
    {
        diff += "rc " + std::to_string(rc) + " errno " + std::to_string(error) + "; ";
    }
    const auto text = readText(target);
    // A missing file reads as empty text, so a lost target differs from what every row of the
    // table expects.
    if (text != (row.expectNew ? std::string(row.newSize, 'n') : (row.oldExists ? old : std::string())))
    {
        diff += "content of " + std::to_string(text.size()) + " bytes; ";
    }
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0)
    {
        // The mask drops the file type and keeps the permissions with the set-ID and sticky bits.
        // The message prints decimal: 0600 appears as 384.
        if ((st.st_mode & 07777) != row.expectMode)
        {
            diff += "mode " + std::to_string(st.st_mode & 07777) + "; ";
        }
        if (row.oldExists && (st.st_uid != OWNER || st.st_gid != GROUP))
        {
            diff += "owner changed; ";
        }
    }
    // Only a killed writer may leave its temporary behind, for a sweep to find.
    if (temporaries(dir) != (row.action == Action::Crash ? 1u : 0u))
    {
        diff += std::to_string(temporaries(dir)) + " temporaries; ";
    }
    return diff;
}

// Forks so that a row's mount namespace and tmpfs stay out of the test process; the child's
// verdict comes back through a pipe, empty for a pass.
std::string inChild(const fs::path& dir, const Row& row)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
    {
        return "no pipe";
    }
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close(pipeFds[0]);
        const auto diff = runRow(dir, row);
        (void)!::write(pipeFds[1], diff.data(), diff.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string diff;
    char buffer[512];
    // read returns 0 once no write end is open, hence the parent closed its own beforehand.
    // Draining comes before waitpid, or a child blocked on a full pipe would never exit.
    for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
    {
        diff.append(buffer, static_cast<size_t>(got));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that dies before writing sends nothing, which alone would look like a pass.
    if (!WIFEXITED(status))
    {
        diff += "the child died";
    }
    return diff;
}

TEST(ReplaceFileC, Table)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "needs root for the owner and the tmpfs";
    }
    // With a 256 KiB tmpfs, 1 << 20 bytes (1 MiB) cannot fit, while 64 << 10 (64 KiB) does, even
    // beside the old file.
    const Row rows[] = {
        {"new file gets the given mode", false, 0, 100, 0, Action::Commit, 0, 0, true, 0640},
        {"old mode and owner kept", true, 0604, 100, 0, Action::Commit, 0, 0, true, 0604},
        {"set-group-ID kept with the owner", true, 02750, 100, 0, Action::Commit, 0, 0, true, 02750},
        {"abort leaves the old file", true, 0600, 100, 0, Action::Abort, 0, 0, false, 0600},
        {"killed before the rename leaves the old file", true, 0600, 100, 0, Action::Crash, 0, 0, false, 0600},
        {"full filesystem reports ENOSPC, old file kept", true, 0600, 1 << 20, 256, Action::Commit, -1, ENOSPC,
         false, 0600},
        {"fits the small filesystem", true, 0600, 64 << 10, 256, Action::Commit, 0, 0, true, 0600},
    };
    for (const auto& row : rows)
    {
        // A new folder per row keeps the temporary left by the Crash row out of the next row's
        // count.
        testkit::TemporaryDirectory dir {"replacing"};
        ASSERT_FALSE(dir.path().empty());
        EXPECT_EQ(inChild(dir.path(), row), "") << row.name;
    }
}

TEST(ReplaceFileC, RefusesWhatCannotBeOpened)
{
    w_replace_t replacement;
    EXPECT_EQ(w_replace_open("", 0600, &replacement), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(w_replace_open("/nonexistent-folder/data", 0600, &replacement), -1);
    EXPECT_EQ(errno, ENOENT);
    // A failed open must still leave a replacement that commit refuses with EBADF and abort
    // accepts.
    EXPECT_EQ(w_replace_commit(&replacement), -1);
    EXPECT_EQ(errno, EBADF);
    w_replace_abort(&replacement);
}
} // namespace
