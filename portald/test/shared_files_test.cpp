// Tests of the shared-file scan on group folders: merged file contents and sums, links
// and binary files kept out, failed writes, the 4.x layout sum, multigroups.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <daemon_clients/keltodb_queries_op.h>
#include <portald/shared_groups/legacy_sum.h>
#include <portald/shared_groups/shared_files.h>
#include <tv_crypto/md5_op.h>
#include <tv_crypto/sha256_op.h>

#include <shared/debug_op.h>
#include "kdbChild.hpp"
#include "portaldFixture.hpp"

using ::testing::HasSubstr;
using ::testing::Not;

namespace
{
namespace fs = std::filesystem;

// The text used for ar.conf when the shared folder has none. It is 228 bytes long, a number the
// legacy sum test spells out, so the two must change together.
const std::string kBuiltinArConf = "restart-tovek0 - restart-tovek.sh - 0\n"
                                   "restart-tovek0 - restart-tovek.cmd - 0\n"
                                   "restart-kelto0 - restart-tovek.sh - 0\n"
                                   "restart-kelto0 - restart-tovek.cmd - 0\n"
                                   "restart-kelto0 - restart-kelto - 0\n"
                                   "restart-kelto0 - restart-kelto.exe - 0\n";

// A missing file gives an empty string, so comparisons fail on content and not on an error.
std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string md5(const std::string& text)
{
    os_md5 out;
    TV_MD5_Str(text.data(), static_cast<long>(text.size()), out);
    return out;
}

// One file as the merged file stores it: a header with its size in bytes, then the content with
// nothing added. entry("b.txt", "bee\n") is "!4 b.txt\nbee\n". Content without a final newline is
// followed directly by the next header, so a reader has to rely on the size.
std::string entry(const std::string& name, const std::string& content)
{
    return "!" + std::to_string(content.size()) + " " + name + "\n" + content;
}

// Name of a multigroup's directory: the first 32 characters of the SHA-256 of its group list. The
// list is hashed as written, so "a,b" and "b,a" have different directories.
std::string listHash(const std::string& list)
{
    os_sha256 digest;
    TV_SHA256_String(list.c_str(), digest);
    return std::string(digest, 32);
}

// Gives each test an empty shared folder and multigroup folder. Tests write group files, run
// c_files(1) as the first scan and c_files(0) as the later ones, then compare the merged file on
// disk with the group entry in memory. Scans carry state over, such as which warnings were given,
// so the order of calls matters within a test.
class SharedFiles : public PortaldHome
{
protected:
    fs::path m_shared;

    void SetUp() override
    {
        PortaldHome::SetUp();
        m_shared = m_dir / "shared";
        fs::create_directories(m_shared);
        fs::create_directories(m_dir / MULTIGROUPS_DIR);
        // The folders are set before shared_files_init, so the module never starts on other paths.
        TEST_shared_files_set_dirs(m_shared.c_str(), MULTIGROUPS_DIR);
        shared_files_init();
    }
    void TearDown() override
    {
        // Groups and folder overrides are process-wide and would reach the next test.
        TEST_shared_files_reset();
        TEST_shared_files_set_dirs(nullptr, nullptr);
        PortaldHome::TearDown();
    }
    void write(const std::string& relative, const std::string& content)
    {
        const fs::path path = m_shared / relative;
        // Lets a test name a file in a group or subfolder that does not exist yet.
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    // Moves the file's modification time so that a scan sees a change.
    void touch(const std::string& relative, time_t shift)
    {
        const fs::path path = m_shared / relative;
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // Times here are whole seconds, so two writes in one test can carry the same time. The
        // shift makes the difference certain.
        struct utimbuf times {st.st_atime, st.st_mtime + shift};
        ASSERT_EQ(utime(path.c_str(), &times), 0);
    }
    // Looks among the plain groups first, then the multigroups, so "g" and "a,b" are both found
    // this way. Null means that the last scan kept no such group.
    static shared_group_t* group(const char* name)
    {
        auto* found = static_cast<shared_group_t*>(TVHash_Get(groups, name));
        return found != nullptr ? found : static_cast<shared_group_t*>(TVHash_Get(multi_groups, name));
    }
    std::string merged(const std::string& name) { return slurp(m_shared / name / SHARED_FILE_NAME); }
};

TEST_F(SharedFiles, MergedFileHoldsEveryFileInNameOrderInBothModes)
{
    // The merged file can be built in memory or on disk; both ways must give the same bytes, sum
    // and permissions.
    for (const int disk : {0, 1})
    {
        SCOPED_TRACE(disk);
        portald_options.disk_storage = disk;
        fs::remove_all(m_shared / "g");
        // Written before a.conf on purpose: the merged order comes from the names, not from
        // creation.
        write("g/b.txt", "bee\n");
        write("g/a.conf", "<agent_config/>");
        write("g/empty", "");
        write("g/sub/inner", "x");
        write("g/.hidden", "never");
        // Names starting with the merged file's own name are left out, as hidden files are.
        write("g/merged.mg.old", "never");
        ::testing::internal::CaptureStderr();
        c_files(1);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_THAT(log, HasSubstr("File '" + (m_shared / "g/empty").string() + "' is empty."));
        // An empty file is warned about but still listed, as "!0 empty\n". Files in subfolders go
        // by their path relative to the group.
        const std::string expected = "#g\n" + entry("a.conf", "<agent_config/>") + entry("b.txt", "bee\n")
                                     + entry("empty", "") + entry("sub/inner", "x");
        EXPECT_EQ(merged("g"), expected);
        // The sum covers the whole merged file, including the "#g" line.
        EXPECT_EQ(std::string(group("g")->merged_sum), md5(expected));
        // The temporary file must not outlive a successful build.
        EXPECT_FALSE(fs::exists(m_shared / "g/merged.mg.tmp"));
        // Mode 0660: the owner and the group may read and write, others have no access.
        EXPECT_EQ(fs::status(m_shared / "g/merged.mg").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write);
        // The second pass has to start without the group known from the first, or it would not be
        // a first scan.
        TEST_shared_files_reset();
        shared_files_init();
    }
}

TEST_F(SharedFiles, EmptyGroupGetsOnlyItsNameLine)
{
    fs::create_directories(m_shared / "lonely");
    // A plain file directly in the shared folder does not become a group.
    write("ar.conf", "not a group\n");
    c_files(1);
    EXPECT_EQ(merged("lonely"), "#lonely\n");
    EXPECT_EQ(group("ar.conf"), nullptr);
}

TEST_F(SharedFiles, FilesWithNulBytesStayOutUntilTheyAreText)
{
    write("g/ok", "fine\n");
    // The explicit length keeps the zero byte; without it the string would end at "a".
    write("g/bad", std::string("a\0b", 3));
    ::testing::internal::CaptureStderr();
    c_files(1);
    c_files(0);
    const std::string first = ::testing::internal::GetCapturedStderr();
    const std::string invalid = "Invalid shared file '" + (m_shared / "g/bad").string() + "'. Ignoring it.";
    // First and last position are equal when there is at most one match, and the next check makes
    // sure there is one. The log covers two scans.
    EXPECT_EQ(first.find(invalid), first.rfind(invalid)) << "reported once";
    EXPECT_THAT(first, HasSubstr(invalid));
    EXPECT_EQ(merged("g"), "#g\n" + entry("ok", "fine\n"));

    write("g/bad", "text now\n");
    // The refused file is looked at again once its modification time changes.
    touch("g/bad", 5);
    ::testing::internal::CaptureStderr();
    c_files(0);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), Not(HasSubstr("Invalid shared file")));
    EXPECT_EQ(merged("g"), "#g\n" + entry("bad", "text now\n") + entry("ok", "fine\n"));
}

TEST_F(SharedFiles, NothingALinkInAGroupNamesIsMerged)
{
    fs::create_directories(m_dir / "outside/folder");
    std::ofstream(m_dir / "outside/client.keys") << "001 web any secret\n";
    std::ofstream(m_dir / "outside/folder/inner") << "secret too\n";
    write("g/ok", "fine\n");
    fs::create_directories(m_shared / "g/sub");
    fs::create_symlink(m_dir / "outside/client.keys", m_shared / "g/keys.conf");
    fs::create_symlink(m_dir / "outside/client.keys", m_shared / "g/sub/deep.conf");
    fs::create_directory_symlink(m_dir / "outside/folder", m_shared / "g/folder");
    // Opening a pipe that has no writer would block the scan, so it has to be turned down by type
    // without being opened for reading.
    ASSERT_EQ(mkfifo((m_shared / "g/pipe").c_str(), 0600), 0);
    ::testing::internal::CaptureStderr();
    c_files(1);
    c_files(0);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The subfolder held nothing but a link, so it leaves no trace in the merged file.
    EXPECT_EQ(merged("g"), "#g\n" + entry("ok", "fine\n"));
    for (const char* name : {"g/keys.conf", "g/sub/deep.conf", "g/folder"})
    {
        const std::string warning = "Ignoring shared file '" + (m_shared / name).string() + "': it is a symbolic link.";
        EXPECT_THAT(log, HasSubstr(warning));
        // Both scans are in the log, so a warning repeated by the second one fails here.
        EXPECT_EQ(log.find(warning), log.rfind(warning)) << "told once";
    }
    EXPECT_THAT(log,
                HasSubstr("Ignoring shared file '" + (m_shared / "g/pipe").string() + "': it is not a regular file."));
}

// A group serves only its folders' own files: a second name of another file (a hard link
// to client.keys, which the service group may make) is skipped like a link out of the tree,
// while a link to a regular file of the tree, relative or absolute, is followed.
TEST_F(SharedFiles, OnlyTheTreesOwnFilesAreMergedAndALinkToOneIsFollowed)
{
    write("common/agent.conf", "<shared/>\n");
    write("common/deep/x.conf", "x\n");
    write("g/ok", "fine\n");
    ASSERT_EQ(mkfifo((m_shared / "common/pipe").c_str(), 0600), 0);
    // A relative target is resolved from the folder of the link, here g.
    fs::create_symlink("../common/agent.conf", m_shared / "g/agent.conf");
    fs::create_symlink(m_shared / "common/deep/x.conf", m_shared / "g/abs.conf");
    // Extra "." and ".." steps are fine as long as the path ends at a regular file inside the
    // shared folder.
    fs::create_symlink("./../g/../common/./deep/x.conf", m_shared / "g/winding.conf");
    // A hard link looks like an ordinary file; it is told apart by its link count, which is above
    // one.
    fs::create_hard_link(m_dir / "client.keys", m_shared / "g/keys.conf");
    fs::create_hard_link(m_dir / "client.keys", m_shared / "common/keys2.conf");
    // From g this climbs out of the shared folder to the key file.
    fs::create_symlink("../../client.keys", m_shared / "g/up.conf");
    fs::create_symlink(m_dir / "client.keys", m_shared / "g/absout.conf");
    // agent.conf is a link itself. One link is followed, a link to a link is not.
    fs::create_symlink("agent.conf", m_shared / "g/chain.conf");
    fs::create_symlink("../common/pipe", m_shared / "g/pipe.conf");
    // The target lies in the tree but has a second name, so it is refused by the same rule as the
    // file itself.
    fs::create_symlink("../common/keys2.conf", m_shared / "g/hard.conf");
    // A link to a folder is not followed, even when the folder is in the tree.
    fs::create_directory_symlink("../common/deep", m_shared / "g/deep");
    write("common/twin", "t\n");
    // Both names lie inside the tree, yet both are skipped: the link count does not tell where the
    // other name is.
    fs::create_hard_link(m_shared / "common/twin", m_shared / "g/twin.conf");
    ::testing::internal::CaptureStderr();
    c_files(1);
    c_files(0);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(merged("g"), "#g\n" + entry("abs.conf", "x\n") + entry("agent.conf", "<shared/>\n") + entry("ok", "fine\n")
                               + entry("winding.conf", "x\n"));
    EXPECT_EQ(merged("common"), "#common\n" + entry("agent.conf", "<shared/>\n") + entry("deep/x.conf", "x\n"));
    // The reason names what was found. A link that is not followed is reported as a link, even one
    // to a pipe, while a link whose target has several names is reported for its target.
    const std::pair<const char*, const char*> skipped[] = {
        {"g/keys.conf", "a file with more than one link"},
        {"common/keys2.conf", "a file with more than one link"},
        {"g/hard.conf", "a file with more than one link"},
        {"g/up.conf", "a symbolic link"},
        {"g/absout.conf", "a symbolic link"},
        {"g/chain.conf", "a symbolic link"},
        {"g/pipe.conf", "a symbolic link"},
        {"g/deep", "a symbolic link"},
        {"g/twin.conf", "a file with more than one link"},
        {"common/twin", "a file with more than one link"},
        {"common/pipe", "not a regular file"},
    };
    for (const auto& [name, what] : skipped)
    {
        const std::string warning = "Ignoring shared file '" + (m_shared / name).string() + "': it is " + what + ".";
        EXPECT_THAT(log, HasSubstr(warning));
        EXPECT_EQ(log.find(warning), log.rfind(warning)) << "told once";
    }

    // The group follows what its link names.
    write("common/agent.conf", "<changed/>\n");
    // Only the target's time moves; the link in g stays as it was, so the scan must look at the
    // file behind it.
    touch("common/agent.conf", 30);
    c_files(0);
    EXPECT_THAT(merged("g"), HasSubstr(entry("agent.conf", "<changed/>\n")));

    // Once its other name is gone the file is the folder's own, and merged.
    fs::remove(m_shared / "g/twin.conf");
    c_files(0);
    EXPECT_THAT(merged("common"), HasSubstr(entry("twin", "t\n")));
    EXPECT_THAT(merged("g"), Not(HasSubstr("001 web")));
}

TEST_F(SharedFiles, ATouchRebuildsInMemoryButLeavesTheMergedFileAlone)
{
    write("g/agent.conf", "<agent_config/>\n");
    c_files(1);
    const std::string sum = group("g")->merged_sum;
    struct stat before {};
    ASSERT_EQ(stat((m_shared / "g/merged.mg").c_str(), &before), 0);
    // A new time with the same content makes the scan rebuild, but the result has the same sum.
    touch("g/agent.conf", 30);
    c_files(0);
    struct stat after {};
    ASSERT_EQ(stat((m_shared / "g/merged.mg").c_str(), &after), 0);
    // Putting a new file in place would change the inode, and rewriting the old one would change
    // its time.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtime, before.st_mtime);
    EXPECT_EQ(std::string(group("g")->merged_sum), sum);

    write("g/agent.conf", "<agent_config>changed</agent_config>\n");
    // The write sets the time back to now, so 60 seconds ahead differs from the 30 that the last
    // scan recorded.
    touch("g/agent.conf", 60);
    c_files(0);
    EXPECT_NE(std::string(group("g")->merged_sum), sum);
    EXPECT_EQ(std::string(group("g")->merged_sum), md5(merged("g")));
}

TEST_F(SharedFiles, DeletedGroupsAreDropped)
{
    write("g/a", "1");
    write("h/a", "2");
    c_files(1);
    ASSERT_NE(group("h"), nullptr);
    fs::remove_all(m_shared / "h");
    // A group goes when its folder is missing from a scan, and its entry in memory goes with it.
    c_files(0);
    EXPECT_EQ(group("h"), nullptr);
    EXPECT_NE(group("g"), nullptr);
}

// A write that fails half way (the file-size limit of a child) keeps the old merged file and sum.
TEST_F(SharedFiles, AFailedWriteKeepsTheOldFileAndSum)
{
    for (const int disk : {0, 1})
    {
        SCOPED_TRACE(disk);
        portald_options.disk_storage = disk;
        write("g/a", "small\n");
        c_files(1);
        const std::string oldText = merged("g");
        const std::string oldSum = group("g")->merged_sum;
        // The size limit and the ignored signal hold for a whole process, so they are confined to
        // a child. It inherits the groups in memory and shares the files on disk.
        const pid_t child = fork();
        if (child == 0)
        {
            // By default this signal ends a process that writes past the limit; ignored, the write
            // fails with an error that the scan can handle.
            signal(SIGXFSZ, SIG_IGN);
            // Each new file has 100 bytes and fits, but the merged file does not: 3 bytes for
            // "#g\n", 11 for a, then 107, 108 and 109 for the new files make 338.
            const struct rlimit limit {256, 256};
            setrlimit(RLIMIT_FSIZE, &limit);
            write("g/z", std::string(100, 'z'));
            write("g/zz", std::string(100, 'y'));
            write("g/zzz", std::string(100, 'w'));
            c_files(0);
            // Checks the child's own memory as well as the disk, since the parent cannot see the
            // child's sum.
            const bool kept = merged("g") == oldText && std::string(group("g")->merged_sum) == oldSum
                              && !fs::exists(m_shared / "g/merged.mg.tmp");
            // Leaves at once without running the parent's exit handlers. The exit code carries the
            // result, as a failed expectation in the child would not be reported.
            _exit(kept ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // Without the limit the next scan builds it.
        c_files(0);
        // The parent's entry still describes the small file, so its scan sees the files the child
        // left and merges them.
        EXPECT_THAT(merged("g"), HasSubstr(entry("zzz", std::string(100, 'w'))));
        for (const char* name : {"g/z", "g/zz", "g/zzz"})
        {
            fs::remove(m_shared / name);
        }
        TEST_shared_files_reset();
        shared_files_init();
        fs::remove_all(m_shared / "g");
    }
}

TEST_F(SharedFiles, LegacyLayoutSumInsertsTheStagedArConf)
{
    write("g/agent.conf", "conf\n");
    c_files(1);
    const std::string text = merged("g");
    // The name line, here "#g\n". The legacy layout has ar.conf directly after it, before the
    // other files.
    const std::string first = text.substr(0, text.find('\n') + 1);
    const std::string rest = text.substr(first.size());
    // 228 is the size of kBuiltinArConf. The merged file on disk has no such entry; it exists only
    // in the sum.
    EXPECT_EQ(std::string(group("g")->legacy_sum),
              md5(first + "!228 ar.conf\n" + kBuiltinArConf + rest));

    // A file of this name in the shared folder replaces the built-in text, and its header then
    // gives 7 bytes.
    write("ar.conf", "custom\n");
    ::testing::internal::CaptureStderr();
    c_files(0);
    c_files(0);
    const std::string log = ::testing::internal::GetCapturedStderr();
    const std::string used = "4.x agents' shared configuration is compared using '" + (m_shared / "ar.conf").string();
    EXPECT_EQ(log.find(used), log.rfind(used)) << log;
    EXPECT_EQ(std::string(group("g")->legacy_sum), md5(first + "!7 ar.conf\ncustom\n" + rest));

    fs::remove(m_shared / "ar.conf");
    // A folder of the same name cannot be used as the file; the reason is logged by the first scan
    // and not repeated by the second.
    fs::create_directories(m_shared / "ar.conf");
    ::testing::internal::CaptureStderr();
    c_files(0);
    c_files(0);
    const std::string warned = ::testing::internal::GetCapturedStderr();
    const std::string reason = "it is not a regular file";
    EXPECT_THAT(warned, HasSubstr(reason));
    EXPECT_EQ(warned.find(reason), warned.rfind(reason)) << "once, not at every scan";
}

TEST_F(SharedFiles, MergedFileWithoutNewlineHasNoLayoutSum)
{
    std::ofstream(m_dir / "plain") << "no newline";
    // Room for 32 hex digits and the terminator.
    char plain[33];
    char layout[33];
    // The entry goes after the first newline, so a file without one has no place for it. Both sums
    // are then empty strings, not half-made ones.
    EXPECT_EQ(legacy_merged_sum_compute((m_dir / "plain").c_str(), "x", 1, plain, layout), -1);
    EXPECT_STREQ(plain, "");
    EXPECT_STREQ(layout, "");
}

// Adds a database child process, because multigroups come from the agents' group lists stored
// there. Agent 1 belongs to "a,b", and the two groups share some file names so that the merge
// rules show.
class SharedMultigroups : public SharedFiles
{
protected:
    KdbChild m_db;
    void SetUp() override
    {
        // Checked before anything is created. Googletest still calls TearDown after a skip in
        // SetUp.
        if (!KdbChild::available())
        {
            GTEST_SKIP() << "needs root and the kelto-manager user";
        }
        SharedFiles::SetUp();
        // The child works in the temporary home, so the base SetUp must have made it.
        ASSERT_TRUE(m_db.start(m_dir));
        write("a/agent.conf", "<A/>\n");
        write("a/common", "from a\n");
        write("b/agent.conf", "<B/>\n");
        write("b/common", "from b\n");
        write("b/only_b", "b\n");
        ASSERT_EQ(kdb_insert_agent(1, "web", "any", "any", std::string(64, 'a').c_str(), nullptr, nullptr, 0,
                                   nullptr),
                  0);
        // Both groups are inserted before the agent's list names them.
        ASSERT_EQ(kdb_insert_group("a", nullptr), 0);
        ASSERT_EQ(kdb_insert_group("b", nullptr), 0);
        ASSERT_EQ(kdb_set_agent_groups_csv(1, "a,b", "override", "synced", nullptr), 0);
    }
    void TearDown() override
    {
        // Stopped while the home it works in still exists.
        m_db.stop();
        SharedFiles::TearDown();
    }
    // The directory is named by the hash of the list, not by the list.
    std::string multigroupFile() { return slurp(m_dir / MULTIGROUPS_DIR / listHash("a,b") / SHARED_FILE_NAME); }
};

TEST_F(SharedMultigroups, MembersAreConcatenatedInListOrder)
{
    c_files(1);
    const std::string hash = listHash("a,b");
    // agent.conf is the one file that is joined: each member's part follows a line naming its
    // source, in list order.
    const std::string conf = "<!-- Source file: a/agent.conf -->\n<A/>\n<!-- Source file: b/agent.conf -->\n<B/>\n";
    // For other names found in both members the later group wins, so common comes from b. The
    // first line carries the hash where a plain group has its name.
    const std::string expected =
        "#" + hash + "\n" + entry("agent.conf", conf) + entry("common", "from b\n") + entry("only_b", "b\n");
    EXPECT_EQ(multigroupFile(), expected);
    ASSERT_NE(group("a,b"), nullptr);
    EXPECT_EQ(std::string(group("a,b")->merged_sum), md5(expected));
    std::vector<std::string> left;
    for (const auto& item : fs::directory_iterator(m_dir / MULTIGROUPS_DIR / hash))
    {
        left.push_back(item.path().filename());
    }
    // The members' files are copied here to be merged, and those copies must be gone afterwards.
    EXPECT_EQ(left, std::vector<std::string> {SHARED_FILE_NAME});

    // A failed copy of a member keeps the old file and sum; the next scan retries.
    const std::string sum = group("a,b")->merged_sum;
    write("a/clash/inner", "x\n");
    // The same name is a folder in a and a file in b, so the second copy cannot be made.
    write("b/clash", "a file where a has a folder\n");
    ::testing::internal::CaptureStderr();
    c_files(0);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("Cannot build multigroup 'a,b'"));
    EXPECT_EQ(multigroupFile(), expected);
    EXPECT_EQ(std::string(group("a,b")->merged_sum), sum);
    // With a's folder gone, b/clash can be copied, and the scan builds the multigroup again
    // without a restart.
    fs::remove_all(m_shared / "a/clash");
    write("a/new", "n\n");
    c_files(0);
    EXPECT_THAT(multigroupFile(), HasSubstr(entry("new", "n\n")));
}

TEST_F(SharedMultigroups, ALinkInAMemberIsNotCopiedIntoTheMultigroup)
{
    std::ofstream(m_dir / "secret") << "not for agents\n";
    fs::create_symlink(m_dir / "secret", m_shared / "b/linked");
    ::testing::internal::CaptureStderr();
    c_files(1);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("Ignoring shared file '" + (m_shared / "b/linked").string() + "': it is a symbolic link."));
    EXPECT_THAT(multigroupFile(), Not(HasSubstr("not for agents")));
    EXPECT_THAT(multigroupFile(), HasSubstr(entry("only_b", "b\n")));
    // Being absent from the merged file is not enough; the link must not have been copied into the
    // directory either.
    EXPECT_FALSE(fs::exists(m_dir / MULTIGROUPS_DIR / listHash("a,b") / "linked"));
}

TEST_F(SharedMultigroups, AMemberCopiesOnlyItsOwnFilesAndWhatALinkInTheTreeNames)
{
    fs::create_hard_link(m_dir / "client.keys", m_shared / "b/keys.conf");
    // Names a regular file of another group, so its content is taken under the link's name,
    // "linked", with a's text.
    fs::create_symlink("../a/common", m_shared / "b/linked");
    ::testing::internal::CaptureStderr();
    c_files(1);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("Ignoring shared file '" + (m_shared / "b/keys.conf").string()
                          + "': it is a file with more than one link."));
    EXPECT_THAT(multigroupFile(), Not(HasSubstr("keys.conf")));
    EXPECT_THAT(multigroupFile(), HasSubstr(entry("linked", "from a\n")));
    EXPECT_FALSE(fs::exists(m_dir / MULTIGROUPS_DIR / listHash("a,b") / "keys.conf"));
}

TEST_F(SharedMultigroups, AMemberFolderThatIsALinkOutOfTheTreeAddsNothing)
{
    fs::remove_all(m_shared / "b");
    fs::create_directories(m_dir / "outside");
    std::ofstream(m_dir / "outside/only_b") << "not for agents\n";
    // The member folder itself is the link, so every file in it would come from outside the tree.
    fs::create_directory_symlink(m_dir / "outside", m_shared / "b");
    ::testing::internal::CaptureStderr();
    c_files(1);
    c_files(0);
    const std::string log = ::testing::internal::GetCapturedStderr();
    const std::string warning =
        "Ignoring group folder '" + (m_shared / "b").string() + "': it is a symbolic link leaving the shared folder.";
    EXPECT_THAT(log, HasSubstr(warning));
    // The folder is met both as a group and as a member of "a,b", in two scans, yet it is reported
    // once.
    EXPECT_EQ(log.find(warning), log.rfind(warning)) << log;
    // The other member is still served.
    EXPECT_THAT(multigroupFile(), HasSubstr("<A/>"));
    EXPECT_THAT(multigroupFile(), Not(HasSubstr("not for agents")));
    EXPECT_EQ(group("b"), nullptr);
    // A merged file written for b would have landed in the link's target.
    EXPECT_FALSE(fs::exists(m_dir / "outside/merged.mg"));
}

TEST_F(SharedMultigroups, AHashThatIsNotHexTouchesNothingOutside)
{
    fs::create_directories(m_dir / "var/x");
    std::ofstream(m_dir / "var/x/precious") << "keep";
    // The hash serves as a directory name. With "../x" the path would climb out of the multigroup
    // folder to var/x, where the file to be kept lies.
    ASSERT_EQ(KdbChild::ask("global sql UPDATE agent SET group_hash = '../x' WHERE id = 1").rfind("ok", 0), 0u);
    ::testing::internal::CaptureStderr();
    c_files(1);
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::exists(m_dir / "var/x/precious"));
    EXPECT_FALSE(fs::exists(m_dir / "var/x/merged.mg"));
    // The whole multigroup is left out; no other name is made up for it.
    EXPECT_EQ(group("a,b"), nullptr);
    EXPECT_TRUE(fs::is_empty(m_dir / MULTIGROUPS_DIR));
}

TEST_F(SharedMultigroups, StaleDirectoriesGoAtStartAndWithTheirMultigroup)
{
    // A well-formed name that belongs to no multigroup, as if left by an earlier run.
    fs::create_directories(m_dir / MULTIGROUPS_DIR / "0123456789abcdef0123456789abcdef");
    c_files(1);
    EXPECT_FALSE(fs::exists(m_dir / MULTIGROUPS_DIR / "0123456789abcdef0123456789abcdef"));
    ASSERT_TRUE(fs::exists(m_dir / MULTIGROUPS_DIR / listHash("a,b")));
    // The only agent with the list "a,b" moves to "a", so no agent needs the multigroup and the
    // next scan removes both its entry and its directory.
    ASSERT_EQ(kdb_set_agent_groups_csv(1, "a", "override", "synced", nullptr), 0);
    c_files(0);
    EXPECT_EQ(group("a,b"), nullptr);
    EXPECT_FALSE(fs::exists(m_dir / MULTIGROUPS_DIR / listHash("a,b")));
}
} // namespace
