// Tests of merged files in a temporary home: round trips, comments, invalid names, bad
// headers, links in the output folder, a full disk, regular files only.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <shared/merge_op.h>
#include <shared/string_op.h>

#include "file_content.h"
#include <testkit/tempHome.hpp>

namespace fs = std::filesystem;

namespace
{
class MergeTest : public testkit::TempHomeTest
{
protected:
    // Merged file of raw bytes.
    std::string merged(const std::string& bytes)
    {
        put(m_dir / "merged.mg", bytes);
        return (m_dir / "merged.mg").string();
    }

    std::string out() const { return (m_dir / "out").string(); }
};
} // namespace

TEST_F(MergeTest, RoundTripKeepsSubdirectoriesAndEmptyFiles)
{
    const fs::path group = m_dir / "shared/default";
    put(group / "agent.conf", "<agent_config/>\n");
    put(group / "rootcheck/rules.txt", std::string("binary\0bytes\n", 13));
    put(group / "empty.txt", "");

    FILE* fp = fopen((m_dir / "merged.mg").c_str(), "w");
    ASSERT_NE(fp, nullptr);
    fprintf(fp, "#%s\n", "default");
    const int prefix = static_cast<int>(group.string().size()) + 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(MergeAppendFile(fp, (group / "agent.conf").c_str(), prefix), 1);
    EXPECT_EQ(MergeAppendFile(fp, (group / "rootcheck/rules.txt").c_str(), prefix), 1);
    EXPECT_EQ(MergeAppendFile(fp, (group / "empty.txt").c_str(), -1), 1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("is empty."), std::string::npos) << log;
    fclose(fp);

    EXPECT_EQ(get(m_dir / "merged.mg"), "#default\n!16 agent.conf\n<agent_config/>\n!13 rootcheck/rules.txt\n" +
                                            std::string("binary\0bytes\n", 13) + "!0 empty.txt\n");
    EXPECT_EQ(unmerge_test((m_dir / "merged.mg").c_str(), 0), 1);

    char** names = static_cast<char**>(calloc(1, sizeof(char*)));
    EXPECT_EQ(unmerge_file((m_dir / "merged.mg").c_str(), out().c_str(), 0, &names), 1);
    ASSERT_EQ(w_strarray_size(names), 3U);
    EXPECT_STREQ(names[0], "agent.conf");
    EXPECT_STREQ(names[1], "rootcheck/rules.txt");
    EXPECT_STREQ(names[2], "empty.txt");
    w_strarray_free(names);
    EXPECT_EQ(get(m_dir / "out/agent.conf"), "<agent_config/>\n");
    EXPECT_EQ(get(m_dir / "out/rootcheck/rules.txt"), std::string("binary\0bytes\n", 13));
    EXPECT_TRUE(fs::exists(m_dir / "out/empty.txt"));
    EXPECT_EQ(fs::file_size(m_dir / "out/empty.txt"), 0U);
    // No temporary file is left beside the entries.
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(m_dir / "out"))
    {
        files += e.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(files, 3U);
}

TEST_F(MergeTest, OnlyACommentIsWellFormedAndWritesNothing)
{
    const std::string path = merged("#default\n");
    EXPECT_EQ(unmerge_test(path.c_str(), 1), 1);
    EXPECT_EQ(unmerge_file(path.c_str(), out().c_str(), 1, nullptr), 1);
    EXPECT_FALSE(fs::exists(m_dir / "out"));
}

TEST_F(MergeTest, InvalidNamesAreConsumedAndSkipped)
{
    const std::string path = merged("!3 ../etc/passwd\nabc!2 /etc/x\nde!1 a/./b/..\nf!2 merged.MG\ngh"
                                    "!1 bad\x01name\ni!4 a//./b\nkept!2 sub/merged.mg\nok!1 a/.\nz");
    EXPECT_EQ(unmerge_test(path.c_str(), 0), 0);
    testing::internal::CaptureStderr();
    char** names = static_cast<char**>(calloc(1, sizeof(char*)));
    EXPECT_EQ(unmerge_file(path.c_str(), out().c_str(), 0, &names), 2);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("invalid entry name '../etc/passwd'"), std::string::npos) << log;
    EXPECT_NE(log.find("invalid entry name 'bad?name'"), std::string::npos) << log;
    ASSERT_EQ(w_strarray_size(names), 2U);
    EXPECT_STREQ(names[0], "a/b");
    EXPECT_STREQ(names[1], "sub/merged.mg");
    w_strarray_free(names);
    EXPECT_EQ(get(m_dir / "out/a/b"), "kept");
    EXPECT_EQ(get(m_dir / "out/sub/merged.mg"), "ok");
    EXPECT_FALSE(fs::exists(m_dir / "etc"));
    EXPECT_FALSE(fs::exists(m_dir / "out/merged.MG"));
}

TEST_F(MergeTest, BadHeadersStopWithZero)
{
    const std::string long_name(2100, 'n');
    const struct
    {
        std::string bytes;
        const char* why;
    } cases[] = {
        {"!100 big\nshort", "size beyond the file"},
        {"!x name\n", "no digit"},
        {"!12name\n", "no blank"},
        {"!1 " + long_name + "\nx", "line too long"},
        {"#" + long_name + "\n!1 a\nx", "comment too long"},
        {"!99999999999999999999999 a\n", "size overflow"},
        {"plain\n", "no mark"},
    };
    for (const auto& c : cases)
    {
        const std::string path = merged("!1 first\n1" + c.bytes);
        EXPECT_EQ(unmerge_test(path.c_str(), 0), 0) << c.why;
        testing::internal::CaptureStderr();
        EXPECT_EQ(unmerge_file(path.c_str(), out().c_str(), 0, nullptr), 0) << c.why;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("invalid entry header."), std::string::npos) << c.why << log;
        // The entry before the bad header is kept.
        EXPECT_EQ(get(m_dir / "out/first"), "1") << c.why;
        fs::remove_all(m_dir / "out");
    }
}

TEST_F(MergeTest, LinkInTheOutputDirectoryDoesNotLeadOutOfIt)
{
    fs::create_directories(m_dir / "out");
    fs::create_directories(m_dir / "elsewhere");
    fs::create_directory_symlink(m_dir / "elsewhere", m_dir / "out/link");
    const std::string path = merged("!3 link/x\nabc!3 link/new/y\ndef!2 fine\nok");
    testing::internal::CaptureStderr();
    EXPECT_EQ(unmerge_file(path.c_str(), out().c_str(), 0, nullptr), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("lies outside the output directory"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_empty(m_dir / "elsewhere"));
    EXPECT_EQ(get(m_dir / "out/fine"), "ok");
}

TEST_F(MergeTest, FullDiskFailsTheAppend)
{
    put(m_dir / "big.bin", std::string(64 * 1024, 'b'));
    const std::string source = (m_dir / "big.bin").string();
    const std::string target = (m_dir / "merged.mg").string();
    const pid_t pid = fork();
    if (pid == 0)
    {
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        FILE* fp = fopen(target.c_str(), "w");
        const int result = MergeAppendFile(fp, source.c_str(), -1);
        _exit(result == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(MergeTest, OnlyARegularFileIsMergedNeverWhatALinkNames)
{
    put(m_dir / "secret", "client keys\n");
    fs::create_directories(m_dir / "shared");
    fs::create_symlink(m_dir / "secret", m_dir / "shared/link.conf");
    ASSERT_EQ(mkfifo((m_dir / "shared/pipe").c_str(), 0600), 0);
    for (const char* name : {"link.conf", "pipe"})
    {
        const fs::path target = m_dir / "merged.mg";
        FILE* fp = fopen(target.c_str(), "w");
        ASSERT_NE(fp, nullptr);
        testing::internal::CaptureStderr();
        EXPECT_EQ(MergeAppendFile(fp, (m_dir / "shared" / name).c_str(), -1), 0) << name;
        testing::internal::GetCapturedStderr();
        fclose(fp);
        EXPECT_EQ(get(target).find("client keys"), std::string::npos) << name;
    }
}
