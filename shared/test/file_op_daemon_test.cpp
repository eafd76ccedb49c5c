/*
 * Runs the file, path and process helpers against real files, links, FIFOs and child processes,
 * and compares return codes, contents, modes and errno with fixed expectations. The DaemonFiles
 * fixture supplies a temporary home that is also the working directory, so relative names in its
 * tests resolve there and m_dir gives the absolute form. Checks that could end or hang the process
 * run in a child, which reports through its exit code or a marker file. Moves that must copy need
 * a second file system, so those checks depend on /dev/shm being a separate device.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <shared/debug_op.h>
#include <shared/file_op.h>
#include <shared/string_op.h>

#include "file_op_internal.h"
#include <testkit/tempHome.hpp>

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace
{
// A file that cannot be opened reads as an empty string, so a missing file shows up as a content
// mismatch in the caller.
std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the next helper looks at it. An existing file is truncated first.
void writeText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Adds var/run to the temporary home, where the PID and state files are expected, and turns daemon
// mode on for the log. Mode and tag are global to the process, hence the reset in TearDown.
class DaemonFiles : public testkit::TempHomeTest
{
protected:
    void SetUp() override
    {
        // The base has to run first, because m_dir is used on the next line.
        testkit::TempHomeTest::SetUp();
        std::filesystem::create_directories(m_dir / "var/run");
        log_set_daemon_mode(1);
    }
    void TearDown() override
    {
        testkit::TempHomeTest::TearDown();
        log_set_daemon_mode(0);
        log_set_tag("unset");
    }
};

// The cut falls at the first path component that is exactly "bin": "/usr/bin/x/bin/prog" gives
// "/usr", while "binaries" does not count. "/bin/prog" would leave an empty string, so the
// executable's own directory is kept. The same happens when no "bin" is present, and a bare name
// gives ".".
TEST(HomeDirectory, ExecutableDirectoryCutAboveBin)
{
    struct Case
    {
        const char* executable;
        const char* home;
    };
    const Case cases[] = {
        {"/opt/x/bin/prog", "/opt/x"},
        {"/opt/binaries/bin/prog", "/opt/binaries"},
        {"/usr/bin/x/bin/prog", "/usr"},
        {"/bin/prog", "/bin"},
        {"/opt/x/prog", "/opt/x"},
        {"prog", "."},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(w_home_from_executable(c.executable), c.home) << c.executable;
    }
}

// A non-empty variable wins over the argument, and an empty one counts as unset, so the home is
// then derived from /proc/self/exe. The returned string is freed by the caller.
TEST(HomeDirectory, EnvironmentThenExecutable)
{
    const char* saved = getenv("KELTO_MANAGER_HOME");
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    const std::string keep = saved ? saved : "";
    setenv("KELTO_MANAGER_HOME", "/tmp", 1);
    char* home = w_homedir("ignored");
    EXPECT_STREQ(home, "/tmp");
    free(home);

    setenv("KELTO_MANAGER_HOME", "", 1);
    home = w_homedir(nullptr);
    const auto exe = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(home, w_home_from_executable(exe.string()));
    free(home);

    // The executable exists but is no directory, so the lookup ends the process with code 1.
    // EXPECT_EXIT runs the call in a child, which keeps the test program alive.
    setenv("KELTO_MANAGER_HOME", "/proc/self/exe", 1);
    EXPECT_EXIT(w_homedir(nullptr), ::testing::ExitedWithCode(1), "\\(1108\\): Unable to find Kelto install directory");
    if (saved)
    {
        setenv("KELTO_MANAGER_HOME", keep.c_str(), 1);
    }
    else
    {
        unsetenv("KELTO_MANAGER_HOME");
    }
}

// The detached process can outlive the child that the test waits for, so its findings come back
// through a file. They are a session other than the test's, standard input that is no terminal,
// and a standard error descriptor that is still open.
TEST_F(DaemonFiles, DaemonDetachesIntoNewSession)
{
    const auto marker = m_dir / "marker";
    const pid_t testSession = getsid(0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        goDaemon();
        std::ofstream out(marker.string() + ".tmp");
        out << (getsid(0) != testSession ? "new-session" : "same-session") << " "
            << (isatty(STDIN_FILENO) ? "tty" : "no-tty") << " " << (fcntl(STDERR_FILENO, F_GETFD) >= 0 ? "err" : "");
        out.close();
        // The rename publishes the finished text in one step; without it the polling loop could
        // find the marker before it is fully written.
        rename((marker.string() + ".tmp").c_str(), marker.c_str());
        // _exit skips the exit handlers and stream buffers inherited from the test program.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Polls for at most 200 * 10 ms, about two seconds. After a timeout readAll gives an empty
    // string and the comparison below fails.
    for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(readAll(marker), "new-session no-tty err");
}

// A PID file is named var/run/<name>-<pid>.pid and gains one line for each call, so two calls with
// 123 leave "123\n123\n".
TEST_F(DaemonFiles, PidFilesAppendRefuseLinksAndDelete)
{
    ASSERT_EQ(CreatePID("prog", 123), 0);
    ASSERT_EQ(CreatePID("prog", 123), 0);
    EXPECT_EQ(readAll("var/run/prog-123.pid"), "123\n123\n");
    struct stat st {};
    ASSERT_EQ(stat("var/run/prog-123.pid", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    writeText(m_dir / "victim", "keep");
    std::filesystem::create_symlink(m_dir / "victim", "var/run/prog-7.pid");
    // Neither a symbolic nor a hard link at the PID path may be written through: both calls fail
    // and the victim keeps its text.
    EXPECT_EQ(CreatePID("prog", 7), -1);
    std::filesystem::create_hard_link(m_dir / "victim", "var/run/prog-8.pid");
    EXPECT_EQ(CreatePID("prog", 8), -1);
    EXPECT_EQ(readAll(m_dir / "victim"), "keep");
    // A name that would lead out of var/run is refused.
    EXPECT_EQ(CreatePID("../prog", 9), -1);

    // DeletePID takes no number and removes the file for the calling process, so the file has to
    // be created with the real PID. A second delete finds nothing and gives -1.
    const int self = static_cast<int>(getpid());
    ASSERT_EQ(CreatePID("me", self), 0);
    EXPECT_EQ(DeletePID("me"), 0);
    EXPECT_FALSE(std::filesystem::exists("var/run/me-" + std::to_string(self) + ".pid"));
    EXPECT_EQ(DeletePID("me"), -1);
}

// DeleteState builds the file name from the current log tag. The tag "unset" stands for no tag, so
// a file of that name stays even though it exists.
TEST_F(DaemonFiles, StateFileFollowsTheTag)
{
    writeText("var/run/unset.state", "");
    log_set_tag("unset");
    DeleteState();
    EXPECT_TRUE(std::filesystem::exists("var/run/unset.state"));
    writeText("var/run/prog.state", "");
    log_set_tag("prog");
    DeleteState();
    EXPECT_FALSE(std::filesystem::exists("var/run/prog.state"));
}

// The expression has to match the whole line, so text before the first field or after the version
// number would fail. Two calls in a row must agree.
TEST(SystemInfo, HostLineLayout)
{
    const std::string line = get_system_info_string();
    EXPECT_THAT(line, ::testing::MatchesRegex(".* \\|.* \\|.* \\|.* \\|.* \\[.*\\|.*: .*\\] - Kelto v[0-9.]+"));
    EXPECT_EQ(get_system_info_string(), get_system_info_string());
}

TEST_F(DaemonFiles, DirectoryTreesAndListings)
{
    writeText("a", "file");
    // "a" is a regular file, so no directory can be made beneath it. A tree that already exists
    // counts as success, with or without a trailing slash.
    EXPECT_EQ(mkdir_ex("a/b/c"), -1);
    EXPECT_EQ(mkdir_ex("x/y/z"), 0);
    EXPECT_EQ(mkdir_ex("x/y/z"), 0);
    EXPECT_EQ(mkdir_ex("x/y/z/"), 0);
    EXPECT_EQ(is_directory("x/y/z"), 0);

    // "b" is written before "a" so that the expected order shows the listing is sorted by name,
    // not by creation.
    writeText("x/b", "");
    writeText("x/a", "");
    char** names = wreaddir("x");
    ASSERT_NE(names, nullptr);
    std::vector<std::string> listed;
    for (size_t i = 0; names[i]; ++i)
    {
        listed.emplace_back(names[i]);
    }
    // The array ends with a null pointer, and this call releases it together with its strings. The
    // names were copied into the vector before that.
    w_strarray_free(names);
    EXPECT_THAT(listed, ElementsAre("a", "b", "y"));
    EXPECT_EQ(wreaddir("missing"), nullptr);
}

TEST_F(DaemonFiles, DirectorySizeCountsWhatIsThere)
{
    std::filesystem::create_directories("d/sub");
    writeText("d/ten", std::string(10, 'x'));
    writeText("d/sub/five", std::string(5, 'x'));
    // An entry that cannot be examined (gone, or a dangling link) counts for nothing
    // and does not wipe out the rest.
    std::filesystem::create_symlink(m_dir / "nowhere", "d/dangling");
    // 10 bytes at the top and 5 in the subdirectory make 15; directories add no size of their own.
    // A missing root gives -1, which differs from the 0 of an empty directory.
    EXPECT_FLOAT_EQ(DirSize("d"), 15.0f);
    EXPECT_FLOAT_EQ(DirSize("missing"), -1.0f);
}

// Links are not followed: a link back to the directory neither counts twice nor loops.
TEST_F(DaemonFiles, DirectorySizeDoesNotFollowLinks)
{
    std::filesystem::create_directories("d");
    writeText("d/ten", std::string(10, 'x'));
    std::filesystem::create_symlink("ten", "d/file-link");
    std::filesystem::create_directory_symlink(".", "d/self");
    // Following file-link would give 20, and adding the length of the link itself would give more
    // than 10.
    EXPECT_FLOAT_EQ(DirSize("d"), 10.0f);
    // With a single self link, a walk that followed it would stop near 40 levels, where Linux
    // reports ELOOP. A second one doubles the paths at each level, so such a walk would not end in
    // practice. The alarm then kills the child, and the expected exit code 0 is missed.
    std::filesystem::create_directory_symlink(".", "d/again");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(5);
            std::_Exit(DirSize("d") == 10.0f ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "");
}

// A FIFO where a file is expected is refused at once, as an unreadable file is; nothing blocks.
TEST_F(DaemonFiles, FifoAtAReadersPathIsRefusedAtOnce)
{
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    writeText("src", "body");
    struct stat here {};
    struct stat there {};
    // Within one file system a rename would move the entry without opening it, so the move checks
    // make sense only when the devices differ.
    const bool otherFileSystem =
        stat(".", &here) == 0 && stat("/dev/shm", &there) == 0 && here.st_dev != there.st_dev;
    const std::string shmFifo = "/dev/shm/file_op_fifo_" + std::to_string(getpid());
    const std::string shmFile = "/dev/shm/file_op_file_" + std::to_string(getpid());
    // In this style the child starts the program anew and runs the test again up to the statement,
    // so names built from getpid() belong to the child, which also removes them.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(5);
            std::string failed;
            const auto check = [&](bool ok, const char* what)
            {
                // Failures are gathered rather than stopping at the first. The child prints the
                // list to standard error and turns it into exit code 1.
                if (!ok)
                {
                    failed += std::string(what) + "; ";
                }
            };
            errno = 0;
            check(w_get_file_pointer("fifo") == nullptr && errno == EINVAL, "file pointer");
            check(w_get_file_content("fifo", 100) == nullptr, "file content");
            check(w_copy_file("fifo", "dst", 'w', nullptr, 1) == -1, "copy from");
            check(w_copy_file("src", "fifo", 'w', nullptr, 1) == -1 && errno == EINVAL, "copy to");
            check(w_copy_file("src", "fifo", 'a', nullptr, 1) == -1, "append to");
            temp_file_t temp {};
            check(TempFile(&temp, "fifo", 1) == 0 && temp.fp != nullptr && ftell(temp.fp) == 0, "temp copy");
            if (otherFileSystem)
            {
                // Across file systems the move copies: a FIFO at either end is refused.
                check(mkfifo(shmFifo.c_str(), 0600) == 0 && TV_MoveFile(shmFifo.c_str(), "moved") == -1, "move from");
                writeText(shmFile, "only copy");
                // The source may be removed only after a successful copy, so the refused move has
                // to leave "only copy" in place.
                check(TV_MoveFile(shmFile.c_str(), "fifo") == -1 && readAll(shmFile) == "only copy", "move to");
                unlink(shmFifo.c_str());
                unlink(shmFile.c_str());
            }
            std::fputs(failed.c_str(), stderr);
            std::_Exit(failed.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "");
    EXPECT_EQ(readAll("src"), "body");
}

// Entries of the list are relative to the cleared directory and the list ends with null. Keeping
// "keep/a.txt" also keeps its parent directory, but not the siblings b.txt and deep.
TEST_F(DaemonFiles, ClearDirKeepsListedPaths)
{
    std::filesystem::create_directories("d/keep/deep");
    std::filesystem::create_directories("d/gone/deeper");
    std::filesystem::create_directories("outside");
    writeText("d/keep/a.txt", "a");
    writeText("d/keep/b.txt", "b");
    writeText("d/keep/deep/c.txt", "c");
    writeText("d/gone/deeper/x", "x");
    writeText("d/top", "t");
    writeText("outside/precious", "p");
    std::filesystem::create_directory_symlink(m_dir / "outside", "d/link");
    const char* keep[] = {"keep/a.txt", nullptr};
    EXPECT_EQ(clear_dir_except("d", keep), 0);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator("d"))
    {
        left.push_back(entry.path().string());
    }
    // Directory iteration has no defined order, so the paths are sorted before they are compared.
    std::sort(left.begin(), left.end());
    EXPECT_THAT(left, ElementsAre("d/keep", "d/keep/a.txt"));
    // The link inside "d" is removed as an entry of its own, without descending into its target.
    EXPECT_EQ(readAll("outside/precious"), "p");

    // Naming a directory alone does not keep it: "keep" goes together with the a.txt that the
    // first call left.
    const char* keepDir[] = {"keep", nullptr};
    EXPECT_EQ(clear_dir_except("d", keepDir), 0);
    EXPECT_TRUE(std::filesystem::is_empty("d"));
    std::filesystem::create_directories("d/e/f");
    // clear_dir empties the directory and leaves it standing, whereas remove_path_recursive takes
    // the directory away too.
    EXPECT_EQ(clear_dir("d"), 0);
    EXPECT_TRUE(std::filesystem::is_empty("d"));
    EXPECT_EQ(remove_path_recursive("d"), 0);
    EXPECT_FALSE(std::filesystem::exists("d"));
    EXPECT_EQ(remove_path_recursive("missing"), -1);
}

// With copying asked for, the temporary file takes over both content and mode, and its stream
// stands at the end, so "+more" lands after "secret". The caller closes the stream and frees the
// name.
TEST_F(DaemonFiles, TempFileCopiesContentAndMode)
{
    writeText("keys", "secret");
    chmod("keys", 0604);
    temp_file_t temp {};
    ASSERT_EQ(TempFile(&temp, "keys", 1), 0);
    EXPECT_THAT(temp.name, ::testing::StartsWith("keys."));
    fputs("+more", temp.fp);
    fclose(temp.fp);
    EXPECT_EQ(readAll(temp.name), "secret+more");
    struct stat st {};
    ASSERT_EQ(stat(temp.name, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    free(temp.name);

    // A missing source is no error: the result is an empty file with mode 0600.
    ASSERT_EQ(TempFile(&temp, "absent", 1), 0);
    fclose(temp.fp);
    ASSERT_EQ(stat(temp.name, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    free(temp.name);
}

// A rename cannot cross file systems, so the move has to copy and then delete the source. On one
// device this path would not be reached, hence the skip.
TEST_F(DaemonFiles, MoveCopiesAcrossFileSystemsAndKeepsSourceOnFailure)
{
    struct stat here {};
    struct stat there {};
    if (stat(".", &here) != 0 || stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
    {
        GTEST_SKIP() << "needs a second file system at /dev/shm";
    }
    const std::string source = "/dev/shm/file_op_daemon_test_" + std::to_string(getpid());
    writeText(source, "data");
    ASSERT_EQ(TV_MoveFile(source.c_str(), "moved"), 0);
    EXPECT_EQ(readAll("moved"), "data");
    EXPECT_FALSE(std::filesystem::exists(source));

    writeText(source, "only copy");
    // The target directory does not exist, so the copy fails and the source must still hold its
    // data.
    EXPECT_EQ(TV_MoveFile(source.c_str(), "no-such-dir/moved"), -1);
    EXPECT_EQ(readAll(source), "only copy");
    std::filesystem::remove(source);

    EXPECT_EQ(rename_ex("absent", "other"), -1);
    // The errno of the failed rename has to be still readable after rename_ex returns.
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(DaemonFiles, TemporaryNamesAndCopies)
{
    // The template has to be a writable array, because the X characters are replaced in place.
    // Unlike mkstemp, success is 0 and not a descriptor.
    char name[] = "tmp.XXXXXX";
    ASSERT_EQ(mkstemp_ex(name), 0);
    struct stat st {};
    ASSERT_EQ(stat(name, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    char bad[] = "no-such-dir/tmp.XXXXXX";
    EXPECT_EQ(mkstemp_ex(bad), -1);

    writeText("src", "body");
    // 'w' starts the target over and puts the given text first, 'a' adds to the end: "head:" +
    // "body" + "body".
    EXPECT_EQ(w_copy_file("src", "dst", 'w', "head:", 1), 0);
    EXPECT_EQ(w_copy_file("src", "dst", 'a', nullptr, 1), 0);
    EXPECT_EQ(readAll("dst"), "head:bodybody");
    EXPECT_EQ(w_copy_file("src", "bin", 'b', nullptr, 1), 0);
    EXPECT_EQ(readAll("bin"), "body");
    EXPECT_EQ(w_copy_file("absent", "dst", 'w', nullptr, 1), -1);
}

TEST_F(DaemonFiles, WholeFileReadsAreBounded)
{
    writeText("exact", std::string(100, 'x'));
    char* content = w_get_file_content("exact", 100);
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(std::string(content), std::string(100, 'x'));
    free(content);
    // One byte over the limit gives null, not the first 99 bytes.
    EXPECT_EQ(w_get_file_content("exact", 99), nullptr);
    EXPECT_EQ(w_get_file_content(nullptr, 100), nullptr);
    EXPECT_EQ(w_get_file_content("absent", 100), nullptr);

    FILE* fp = fopen("exact", "r");
    fseek(fp, 7, SEEK_SET);
    EXPECT_EQ(get_fp_size(fp), 100);
    // Measuring the size must not move the stream away from offset 7.
    EXPECT_EQ(ftell(fp), 7);
    EXPECT_EQ(get_fp_inode(fp), get_file_inode("exact"));
    fclose(fp);
}

TEST_F(DaemonFiles, SmallPathHelpers)
{
    EXPECT_EQ(w_is_in_path("sh"), 1);
    EXPECT_EQ(w_is_in_path("no-such-program-kelto"), 0);
    EXPECT_EQ(w_is_in_path(""), 0);

    char buffer[4096];
    EXPECT_STREQ(w_abspath("/abs/path", buffer, sizeof buffer), "/abs/path");
    // A relative path is joined to the working directory, which is the temporary home. If the
    // result does not fit, as with 4 bytes, null is returned instead of a shortened path.
    EXPECT_EQ(std::string(w_abspath("rel", buffer, sizeof buffer)), m_dir.string() + "/rel");
    char tiny[4];
    EXPECT_EQ(w_abspath("rel", tiny, sizeof tiny), nullptr);

    // The result is the length after the slash is ensured: "dir" and "dir/" both give 4. An empty
    // path stays empty with length 0, since adding a slash would turn it into the root.
    EXPECT_EQ(w_path_with_slash("dir", buffer, sizeof buffer), 4);
    EXPECT_STREQ(buffer, "dir/");
    EXPECT_EQ(w_path_with_slash("dir/", buffer, sizeof buffer), 4);
    EXPECT_EQ(w_path_with_slash("", buffer, sizeof buffer), 0);
    char path[] = "a/b/c";
    w_path_to_backslashes(path);
    EXPECT_STREQ(path, "a\\b\\c");
    EXPECT_TRUE(is_absolute_path("/x"));
    EXPECT_FALSE(is_absolute_path("x"));

    writeText("file", "12345");
    std::filesystem::create_symlink("file", "link");
    // 0 means yes and -1 no in these queries. The link counts as a regular file through its target
    // and as a link by itself.
    EXPECT_EQ(is_regular_file("link"), 0);
    EXPECT_EQ(is_link("link"), 0);
    EXPECT_EQ(is_link("file"), -1);
    EXPECT_EQ(is_directory("file"), -1);
    EXPECT_EQ(is_socket("file"), -1);
    EXPECT_EQ(probe_directory("."), 2);
    EXPECT_EQ(probe_directory("file"), 1);
    EXPECT_EQ(probe_directory("absent"), 0);
    EXPECT_EQ(get_file_size("file"), 5);
    EXPECT_EQ(get_file_size("absent"), -1);
    EXPECT_EQ(get_file_mtime("absent"), -1);
    // Inode queries report failure as 0, not as -1 like size and time.
    EXPECT_EQ(get_file_inode("absent"), 0u);
    char* random = w_random_string();
    EXPECT_NE(random, nullptr);
    free(random);
}
} // namespace
