// Tests of the internal-options file loader against real files: section lines and values,
// ownership and mode checks, links, missing and oversized files.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <conf/fileLoader.hpp>
#include <testutils/tempDir.hpp>

using conf::FileLoader;
using conf::FileValues;
namespace fs = std::filesystem;

namespace
{
// Returns 0 when the account does not exist. As 0 is also root's id, the tests that need a second
// user first assert that the result is not 0.
uid_t managerUid()
{
    const passwd* entry = ::getpwnam("kelto-manager");
    return entry ? entry->pw_uid : 0;
}

gid_t managerGid()
{
    const passwd* entry = ::getpwnam("kelto-manager");
    return entry ? entry->pw_gid : 0;
}

class FileLoaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Readable by the unprivileged child of the ownership test.
        fs::permissions(m_dir, fs::perms(0755));
    }

    // The stream is a temporary that closes at the end of its statement, so the content is on file
    // before the mode changes. The mode is set with chmod because the one given at creation
    // depends on the umask. A failed ASSERT here leaves only this helper, not the calling test.
    void write(const std::string& content, mode_t mode = 0640) const
    {
        std::ofstream(m_path, std::ios::binary | std::ios::trunc) << content;
        ASSERT_EQ(::chmod(m_path.c_str(), mode), 0);
    }

    // A new loader for each call, so nothing is carried over from an earlier load.
    FileValues load() const { return FileLoader(m_path).load(); }

    // Members are initialized in the order of declaration and each path is built from the one
    // above, so these three lines must keep their order. The options file itself does not exist
    // until a test writes it.
    const testutils::TempDir m_tmp {"conf-loader"};
    const fs::path m_dir {m_tmp.path()};
    const fs::path m_path {m_dir / "internal-options.conf"};
};
} // namespace

TEST_F(FileLoaderTest, KeepsTheLinesOfItsSectionWithTheirProcessedValues)
{
    struct Case
    {
        std::string content;
        FileValues expected;
    };
    // The rows fix the order of the steps. A comment is cut before quotes are removed, so 'a#b'
    // leaves 'a with its lone quote, while \# keeps the sign. Quotes go only as a matching pair. A
    // backslash before a comma or an n stays as it is. The first equals sign splits the line, and
    // the first of two equal keys wins.
    const std::vector<Case> cases {
        {"verdictd.orchestrator_threads=4", {{"verdictd.orchestrator_threads", "4"}}},
        {"  verdictd . orchestrator_threads  =  4  \n", {{"verdictd.orchestrator_threads", "4"}}},
        {"\tverdictd\t.\torchestrator_threads\t=\t4\t\n", {{"verdictd.orchestrator_threads", "4"}}},
        {"kelto_modules.debug=2\nVerdictd.debug=1\nverdictd.debug=0\n", {{"verdictd.debug", "0"}}},
        {"verdictd.a.b=1", {{"verdictd.a.b", "1"}}},
        {"verdictd.x=value # remark", {{"verdictd.x", "value"}}},
        {R"(verdictd.x=a\#b)", {{"verdictd.x", "a#b"}}},
        {"verdictd.x='a#b'", {{"verdictd.x", "'a"}}},
        {R"(verdictd.x="quoted value")", {{"verdictd.x", "quoted value"}}},
        {"verdictd.x=' single '", {{"verdictd.x", " single "}}},
        {R"(verdictd.x=")", {{"verdictd.x", "\""}}},
        {R"(verdictd.x="mixed')", {{"verdictd.x", "\"mixed'"}}},
        {R"(verdictd.x=a\"b\'c)", {{"verdictd.x", "a\"b'c"}}},
        {R"(verdictd.x=a\\b\n)", {{"verdictd.x", R"(a\b\n)"}}},
        {R"(verdictd.x=a\,b)", {{"verdictd.x", R"(a\,b)"}}},
        {"verdictd.x=", {{"verdictd.x", ""}}},
        {"verdictd.x=   # nothing", {{"verdictd.x", ""}}},
        {"verdictd.=v", {{"verdictd.", "v"}}},
        {"verdictd.x=1\nverdictd.x=2\n", {{"verdictd.x", "1"}}},
        {"verdictd.x=1\r\nverdictd.y=2\r\n", {{"verdictd.x", "1"}, {"verdictd.y", "2"}}},
        {"verdictd.x = a = b", {{"verdictd.x", "a = b"}}},
        {"# verdictd.x=1\n   # verdictd.y=2\n\n\t\nverdictd.z=3", {{"verdictd.z", "3"}}},
        {"verdictdx=1\ndebug=1.5\nverdictd.ok=1\n", {{"verdictd.ok", "1"}}},
        {"", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.content);
        write(c.content);
        // The whole map is compared, so a line kept by mistake fails the row just as a missing one
        // does.
        EXPECT_EQ(load(), c.expected);
    }
}

TEST_F(FileLoaderTest, KeepsEveryProblemForTheCheckNamingFileAndLine)
{
    // The repeated key belongs to another section, whose values are not kept, yet its second
    // setting is still reported, along with the line that set it first.
    write("verdictd.x=1\nkelto_db.worker_pool_size=4\nno equals\nkelto_db.worker_pool_size=99\n");
    FileLoader loader(m_path);
    EXPECT_EQ(loader.load(), (FileValues {{"verdictd.x", "1"}}));
    const std::vector<std::string> expected {m_path.string() + ", line 3: 'no equals' is not section.option=value",
                                             m_path.string()
                                                 + ", line 4: 'kelto_db.worker_pool_size' is set again; line 2 sets "
                                                   "it first"};
    EXPECT_EQ(loader.problems(), expected);
    // The same loader is used again on purpose: one problem after the second load shows that the
    // two earlier ones were cleared and not added to.
    write("verdictd.x=1\n", 0664);
    loader.load();
    ASSERT_EQ(loader.problems().size(), 1u);
    EXPECT_NE(loader.problems()[0].find("it must be a lone regular file owned by root"), std::string::npos);
}

TEST_F(FileLoaderTest, AcceptsOnlyFilesNoOtherUserCouldHaveWritten)
{
    struct Case
    {
        mode_t mode;
        bool accepted;
    };
    // Only the write bits of group and others decide: 0644 passes although everyone may read it,
    // while 0620 and 0602 fail on a single bit each.
    for (const auto& [mode, accepted] : std::vector<Case> {
             {0644, true}, {0640, true}, {0600, true}, {0400, true}, {0664, false}, {0646, false}, {0620, false},
             {0602, false}, {0666, false}})
    {
        // The mode is printed in decimal if a row fails, so 0664 appears as 436.
        SCOPED_TRACE(mode);
        write("verdictd.x=1\n", mode);
        EXPECT_EQ(load().size(), accepted ? 1u : 0u);
    }
}

TEST_F(FileLoaderTest, RefusesAFileOfAnotherUserUnlessThatUserIsExpected)
{
    const uid_t other = managerUid();
    ASSERT_NE(other, 0u) << "user kelto-manager is missing";
    write("verdictd.x=1\n");
    // Giving a file to another user needs root, so the test has to run with that privilege.
    ASSERT_EQ(::chown(m_path.c_str(), other, managerGid()), 0);

    EXPECT_TRUE(FileLoader(m_path).load().empty());
    // An id that is neither the owner's nor root's must not match, which shows that the expected
    // user is compared and not merely present.
    EXPECT_TRUE(FileLoader(m_path, other + 1).load().empty());
    EXPECT_EQ(FileLoader(m_path, other).load().size(), 1u);
    // Root's file is always accepted.
    ASSERT_EQ(::chown(m_path.c_str(), 0, 0), 0);
    EXPECT_EQ(FileLoader(m_path, other).load().size(), 1u);
}

TEST_F(FileLoaderTest, TheEffectiveUserIsExpectedByDefault)
{
    const uid_t other = managerUid();
    ASSERT_NE(other, 0u) << "user kelto-manager is missing";
    // Mode 0600 lets only the owner and root read the file, so the child can open it only after it
    // has really become that user. The second file is 0644 so that the child can read it as well.
    write("verdictd.x=1\nverdictd.y=2\n", 0600);
    ASSERT_EQ(::chown(m_path.c_str(), other, managerGid()), 0);
    const fs::path rootFile = m_dir / "root-owned.conf";
    std::ofstream(rootFile) << "verdictd.z=3\n";
    ASSERT_EQ(::chmod(rootFile.c_str(), 0644), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit status, since a failed assertion in it would not reach
    // the parent. It leaves with _exit, which skips the destructors and exit handlers copied from
    // the parent.
    if (child == 0)
    {
        // The group has to change first: once setuid has dropped root, the process may no longer
        // switch its group.
        if (::setgid(managerGid()) != 0 || ::setuid(other) != 0)
        {
            ::_exit(100);
        }
        const auto own = FileLoader(m_path).load().size();
        const auto root = FileLoader(rootFile).load().size();
        ::_exit(static_cast<int>(own * 10 + root));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Two options from the user's own file and one from root's give 2 * 10 + 1 = 21. A failed
    // switch of user would give 100.
    EXPECT_EQ(WEXITSTATUS(status), 21);
}

TEST_F(FileLoaderTest, RefusesLinksAndFilesThatAreNotRegular)
{
    write("verdictd.x=1\n");
    const fs::path target = m_dir / "target.conf";
    // Moving the real file away frees the configured name, which then stands in turn for a link, a
    // pipe and a directory.
    fs::rename(m_path, target);

    fs::create_symlink(target, m_path);
    EXPECT_TRUE(load().empty());
    // The target still loads under its own name, so the refusal above is due to the link and not
    // to the content.
    EXPECT_EQ(FileLoader(target).load().size(), 1u);
    fs::remove(m_path);

    fs::create_hard_link(target, m_path);
    EXPECT_TRUE(load().empty());
    // A hard link adds a second name for the same file, so the link count is 2 whichever name is
    // opened and the original is refused too.
    EXPECT_TRUE(FileLoader(target).load().empty());
    fs::remove(m_path);

    // O_NONBLOCK keeps a planted pipe from stalling the start-up.
    ASSERT_EQ(::mkfifo(m_path.c_str(), 0600), 0);
    EXPECT_TRUE(load().empty());
    fs::remove(m_path);

    fs::create_directory(m_path);
    EXPECT_TRUE(load().empty());
}

TEST_F(FileLoaderTest, MissingOrOversizedFileGivesAnEmptyMap)
{
    EXPECT_TRUE(load().empty());

    // The comment line alone fills 1 MiB, so the option after it takes the file over the limit and
    // nothing is kept, not even a part.
    write(std::string(1024 * 1024, '#') + "\nverdictd.x=1\n");
    EXPECT_TRUE(load().empty());
    // 1048562 signs, a line break and the 12 characters of the option make 1048575 bytes, one
    // below 1 MiB, so the file is read.
    write(std::string(1024 * 1024 - 14, '#') + "\nverdictd.x=1");
    EXPECT_EQ(load().size(), 1u);
}
