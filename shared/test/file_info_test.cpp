// Path and stream queries and bounded whole-file reads in a temporary home.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <shared/file_info.h>
#include <testkit/tempHome.hpp>

#include "file_content.h"

namespace
{
using FileInfo = testkit::TempHomeTest;

// The limit is inclusive: a file of 100 bytes is read whole at limit 100 and refused outright, not
// cut short, at 99. A null path and a missing file give null as well. The buffer ends in a NUL and
// is freed by the caller.
TEST_F(FileInfo, WholeFileReadsAreBounded)
{
    put("exact", std::string(100, 'x'));
    char* content = w_get_file_content("exact", 100);
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(std::string(content), std::string(100, 'x'));
    free(content);
    EXPECT_EQ(w_get_file_content("exact", 99), nullptr);
    EXPECT_EQ(w_get_file_content(nullptr, 100), nullptr);
    EXPECT_EQ(w_get_file_content("absent", 100), nullptr);

    FILE* fp = fopen("exact", "r");
    // The offset of 7 has to survive the size query, so a caller can ask for the size in the
    // middle of reading.
    fseek(fp, 7, SEEK_SET);
    EXPECT_EQ(get_fp_size(fp), 100);
    EXPECT_EQ(ftell(fp), 7);
    EXPECT_EQ(get_fp_inode(fp), get_file_inode("exact"));
    fclose(fp);
}

// The is_ queries answer 0 for yes and -1 for no, so their results cannot be used as booleans.
TEST_F(FileInfo, TypesSizesAndTimes)
{
    put("file", "12345");
    std::filesystem::create_symlink("file", "link");
    // A link to a regular file passes both tests: is_regular_file looks at the target, is_link at
    // the link itself.
    EXPECT_EQ(is_regular_file("link"), 0);
    EXPECT_EQ(is_link("link"), 0);
    EXPECT_EQ(is_link("file"), -1);
    EXPECT_EQ(is_directory("file"), -1);
    EXPECT_EQ(is_socket("file"), -1);
    // Three answers are told apart: 2 for a directory, 1 for something else, 0 for nothing there.
    EXPECT_EQ(probe_directory("."), 2);
    EXPECT_EQ(probe_directory("file"), 1);
    EXPECT_EQ(probe_directory("absent"), 0);
    EXPECT_EQ(get_file_size("file"), 5);
    EXPECT_EQ(get_file_size("absent"), -1);
    EXPECT_EQ(get_file_mtime("absent"), -1);
    EXPECT_EQ(get_file_inode("absent"), 0u);
}

// The plain wrappers answer as the calls they wrap: 0 or a handle for what is there,
// -1 or null for what is not; a seek before the start fails and leaves the position.
TEST_F(FileInfo, WrappersAnswerAsTheCallsTheyWrap)
{
    put("file", "12345");
    std::filesystem::create_directory("folder");
    struct Case
    {
        const char* path;
        bool exists;
        bool folder;
    };
    for (const Case& c : {Case {"file", true, false}, Case {"folder", true, true}, Case {"absent", false, false}})
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(w_access(c.path, F_OK), c.exists ? 0 : -1);
        struct stat st {};
        EXPECT_EQ(w_stat(c.path, &st), c.exists ? 0 : -1);
        if (c.exists)
        {
            EXPECT_EQ(S_ISDIR(st.st_mode), c.folder);
        }
        DIR* dir = w_opendir(c.path);
        // Null is expected for the existing regular file too, not just for the absent path.
        EXPECT_EQ(dir != nullptr, c.folder);
        if (dir)
        {
            closedir(dir);
        }
    }

    FILE* fp = fopen("file", "r");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(w_fseek(fp, 3, SEEK_SET), 0);
    // 3 - 10 would land at -7, so the seek fails and the next byte read is still '4', the fourth
    // of "12345".
    EXPECT_EQ(w_fseek(fp, -10, SEEK_SET), -1);
    EXPECT_EQ(ftell(fp), 3);
    EXPECT_EQ(fgetc(fp), '4');
    w_file_cloexec(fp);
    EXPECT_NE(fcntl(fileno(fp), F_GETFD) & FD_CLOEXEC, 0);
    fclose(fp);
}
} // namespace
