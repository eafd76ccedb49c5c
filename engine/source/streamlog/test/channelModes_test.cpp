// Tests that channel files and folders are closed to other users.
#include <sys/stat.h>

#include "streamlogFixture.hpp"

namespace
{
mode_t modeOf(const fs::path& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Under the umask most machines have, so that only the created modes keep others out.
class ChannelModes : public StreamlogTest
{
protected:
    void SetUp() override
    {
        m_umask = ::umask(022);
        StreamlogTest::SetUp();
    }
    void TearDown() override
    {
        StreamlogTest::TearDown();
        ::umask(m_umask);
    }
    mode_t m_umask {};
};

// The events of every agent: what a channel writes, and what an earlier version left open in its
// folder, is read by the service and its group only.
TEST_F(ChannelModes, ChannelFilesAndFoldersAreClosedToOtherUsers)
{
    const auto channel = root / "events";
    const auto older = channel / "2025" / "Feb";
    fs::create_directories(older);
    std::ofstream(older / "kelto-events-28.json") << "{}\n";
    std::ofstream(older / "kelto-events-27.json.gz") << "old";
    for (const auto& path : {channel, channel / "2025", older, older / "kelto-events-28.json"})
    {
        fs::permissions(path, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    }
    // A link in the folder is not followed to what it names.
    std::ofstream(root / "elsewhere") << "not a channel's";
    fs::permissions(root / "elsewhere", fs::perms::others_read, fs::perm_options::add);
    fs::create_symlink(root / "elsewhere", older / "link");

    auto manager = makeManager();
    auto writer =
        manager->ensureAndGetWriter("events", config("${YYYY}/${MMM}/kelto-${name}-${DD}", 0, true), "json");
    ASSERT_TRUE((*writer)("day three"));
    advance(std::chrono::hours(24 * 30));
    ASSERT_TRUE((*writer)("in a new month"));
    const auto rotated = channel / "2025" / "Mar" / "kelto-events-03.json";
    ASSERT_TRUE(eventually([&] { return fs::exists(rotated.string() + ".gz") && !fs::exists(rotated); }));
    ASSERT_TRUE(fs::exists(channel / "2025" / "Apr" / "kelto-events-02.json"));

    std::size_t files = 0;
    EXPECT_EQ(modeOf(channel), 0750u);
    for (const auto& entry : fs::recursive_directory_iterator(channel))
    {
        if (entry.is_symlink())
        {
            continue;
        }
        files += entry.is_regular_file() ? 1 : 0;
        EXPECT_EQ(modeOf(entry.path()), entry.is_directory() ? 0750u : 0640u) << entry.path();
    }
    // Two left before, today's file and its link, the archive.
    EXPECT_EQ(files, 5u);
    EXPECT_EQ(modeOf(root / "elsewhere") & 07, 04u);
}
} // namespace
