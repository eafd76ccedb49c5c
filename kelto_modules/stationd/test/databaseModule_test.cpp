// Tests of the database module against kelto-manager-db on a temporary home.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <daemon_clients/keltodb_queries_op.h>
#include <shared/rbtree_op.h>
#include <shared/string_op.h>
#include <stationd/databaseModule.h>
#include <tv_crypto/keystore.h>

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace
{
const std::string kKey(64, 'a');

// A file that can't be opened reads as an empty string.
std::string slurp(const fs::path& path)
{
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// kelto-manager-db on a temporary home that is also the current directory, and a
// configuration directory with client.keys and shared/ beside it.
class DatabaseSync : public ::testing::Test
{
protected:
    // The skip returns before anything is created. m_home is then empty and m_db still -1, which
    // is how TearDown, which runs all the same, knows there is nothing to undo.
    void SetUp() override
    {
        if (geteuid() != 0 || getpwnam("kelto-manager") == nullptr)
        {
            GTEST_SKIP() << "needs root and the kelto-manager user";
        }
        // mkdtemp writes the chosen name into this array, so it can't be a string constant.
        char pattern[] = "/tmp/stationd-dbsync-XXXXXX";
        m_home = mkdtemp(pattern);
        // mkdtemp gives the directory to its owner alone; the added read and search rights let
        // other users reach the paths inside.
        fs::permissions(m_home, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                                    | fs::perms::others_read | fs::perms::others_exec);
        for (const char* dir : {"queue/sockets", "queue/db", "queue/rids", "var/run", "logs", "etc/conf/shared"})
        {
            fs::create_directories(m_home / dir);
        }
        fs::copy_file(KELTO_MINIMAL_CONF, m_home / "etc/kelto-manager.conf");
        // Runs after the directories and the configuration are in place, so that one recursive
        // call covers them all. Files the tests write later belong to root.
        const std::string chown = "chown -R kelto-manager:kelto-manager '" + m_home.string() + "'";
        ASSERT_EQ(std::system(chown.c_str()), 0);
        m_oldCwd = fs::current_path();
        fs::current_path(m_home);
        TEST_km_database_set_config_dir((m_home / "etc/conf").c_str());
        startDb();
    }

    void TearDown() override
    {
        if (m_db > 0)
        {
            kill(m_db, SIGKILL);
            waitpid(m_db, nullptr, 0);
        }
        if (!m_home.empty())
        {
            // Leaves the home before deleting it, since the process would otherwise stay in a
            // directory that no longer exists. The daemon has been killed and reaped by then and
            // can't write new files there.
            fs::current_path(m_oldCwd);
            fs::remove_all(m_home);
        }
        km_shutdown_flag = 0;
    }

    // Forks the daemon and waits up to ten seconds, 400 times 25 ms, for its socket. If exec fails
    // the child ends with 127, no socket appears and the assertion reports it.
    void startDb()
    {
        m_db = fork();
        if (m_db == 0)
        {
            setenv("KELTO_MANAGER_HOME", m_home.c_str(), 1);
            const std::string config = (m_home / "etc/kelto-manager.conf").string();
            freopen("/dev/null", "w", stderr);
            // With -f the daemon stays in the forked process, so m_db remains the pid that
            // TearDown kills.
            execl(KELTO_DB_PROGRAM, KELTO_DB_PROGRAM, "-f", "-c", config.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 400 && !fs::exists(m_home / "queue/sockets/kdb.sock"); ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ASSERT_TRUE(fs::exists(m_home / "queue/sockets/kdb.sock"));
    }

    void keys(const std::string& text) { std::ofstream(m_home / "etc/conf/client.keys") << text; }

    // Collects the ids the database holds, without 000, so that expected sets name only agents
    // from the key file. A failed query gives "<failed>", which can't be mistaken for an empty
    // database.
    std::set<std::string> agents()
    {
        std::set<std::string> out;
        rbtree* ids = kdb_get_all_agents_rbtree(nullptr);
        if (ids == nullptr)
        {
            return {"<failed>"};
        }
        char** all = rbtree_keys(ids);
        for (char** id = all; id != nullptr && *id != nullptr; ++id)
        {
            if (std::string(*id) != "000")
            {
                out.insert(*id);
            }
        }
        w_strarray_free(all);
        rbtree_destroy(ids);
        return out;
    }

    // Zero and negative results both count as absent, so a failed query looks like a missing
    // group.
    static bool group(const char* name) { return kdb_find_group(name, nullptr) > 0; }

    template<typename Predicate>
    static bool eventually(Predicate predicate)
    {
        // Tries for about two seconds, 200 times 10 ms plus the time of the calls. The module
        // works in its own thread, so a single check could come too early.
        for (int i = 0; i < 200; ++i)
        {
            if (predicate())
            {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    fs::path m_home;
    fs::path m_oldCwd;
    pid_t m_db {-1};
};

TEST_F(DatabaseSync, InsertionAndRemovalPasses)
{
    keys("001 web01 any " + kKey + "\n002 web02 10.0.0.0/8 " + kKey + "\n003 db01 10.1.1.1 " + kKey + "\n");
    km_sync_agents();
    EXPECT_EQ(agents(), (std::set<std::string> {"001", "002", "003"}));

    std::ofstream(m_home / KEYS_TIMESTAMP_FILE) << "001 web01 any 2026-01-01 10:00:00\n"
                                                   "002 web02 10.0.0.0/8 2026-01-02 10:00:00\n";
    // Gives 002 a counter file and, above, a timestamp line: the pass that removes the agent must
    // clear both and leave the line of 001.
    std::ofstream(m_home / "queue/rids/002") << "1:1\n";
    // 003 stays on a line the table could not load: the file still carries it.
    keys("001 web01 any " + kKey + "\n002 !web02 10.0.0.0/8 " + kKey + "\n003 db01 300.1.1.1 " + kKey + "\n");
    km_sync_agents();
    EXPECT_EQ(agents(), (std::set<std::string> {"001", "003"}));
    EXPECT_FALSE(fs::exists(m_home / "queue/rids/002"));
    EXPECT_EQ(slurp(m_home / KEYS_TIMESTAMP_FILE), "001 web01 any 2026-01-01 10:00:00\n");
}

TEST_F(DatabaseSync, AKeyFileWithoutAgentsKeepsThem)
{
    keys("001 web01 any " + kKey + "\n002 web02 any " + kKey + "\n");
    km_sync_agents();
    ASSERT_EQ(agents().size(), 2U);
    // An empty file and one with only a comment are treated alike: a warning with the number kept,
    // and no removal. Otherwise a truncated key file would wipe the agent table.
    for (const std::string& text : {std::string(""), std::string("# nothing here\n")})
    {
        keys(text);
        testing::internal::CaptureStderr();
        km_sync_agents();
        EXPECT_THAT(testing::internal::GetCapturedStderr(),
                    HasSubstr("The agent key file holds no agent; 2 agents kept in the database without removal."));
        EXPECT_EQ(agents(), (std::set<std::string> {"001", "002"}));
    }
    // A missing key file must not remove agents either.
    fs::remove(m_home / "etc/conf/client.keys");
    km_sync_agents();
    EXPECT_EQ(agents(), (std::set<std::string> {"001", "002"}));
}

TEST_F(DatabaseSync, GroupDirectoriesFollowInotify)
{
    const fs::path shared = m_home / "etc/conf/shared";
    // This directory exists before the module starts, so no creation event announces it; the
    // module has to find it by looking through shared/ itself.
    fs::create_directories(shared / "early");
    keys("");
    km_database_t settings {1, 1, 60, 0};
    // The thread uses settings by reference, so it must be joined before this function returns.
    std::thread module([&] { km_database_ops.main(&settings); });
    EXPECT_TRUE(eventually([] { return group("early"); }));

    fs::create_directories(shared / "added");
    fs::create_directories(shared / ".hidden_dir");
    std::ofstream(shared / ".hidden_file") << "x";
    std::ofstream(shared / "plain") << "x";
    EXPECT_TRUE(eventually([] { return group("added"); }));
    EXPECT_TRUE(eventually([] { return group(".hidden_dir"); }));
    fs::remove(shared / "added");
    EXPECT_TRUE(eventually([] { return !group("added"); }));
    // Both files were made before "added" was removed, and that removal has already taken effect,
    // so the module has had its chance to take them for groups. Hidden directories count; files do
    // not.
    EXPECT_FALSE(group(".hidden_file"));
    EXPECT_FALSE(group("plain"));

    // The flag is raised and the stop called before the join, which waits for the module's main to
    // return. TearDown clears the flag for the next test.
    km_shutdown_flag = 1;
    km_database_ops.stop(nullptr);
    module.join();
}

TEST(DatabaseQueue, ALostEventBecomesOneWholePass)
{
    km_database_t settings {1, 1, 60, 3}; // room for two paths
    km_inotify_queue_init(&settings);
    km_inotify_push("/x", "a");
    km_inotify_push("/x", "a"); // the pending entry covers it
    km_inotify_push("/x", "b");
    char* first = km_inotify_pop();
    EXPECT_STREQ(first, "/x/a");
    free(first);
    testing::internal::CaptureStderr();
    // With "a" taken out, "b" is pending and "c" fills the second place, so "d" finds no room.
    km_inotify_push("/x", "c");
    km_inotify_push("/x", "d"); // full
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Internal queue is full (3)."));
    // The marker is compared as a pointer and not freed, unlike the popped paths, which belong to
    // the caller. It comes once: the next pop gives a path again.
    EXPECT_EQ(km_inotify_pop(), KM_FULL_PASS);
    km_inotify_push("/x", "b");
    char* next = km_inotify_pop();
    EXPECT_STREQ(next, "/x/b");
    free(next);
    km_inotify_lost();
    EXPECT_EQ(km_inotify_pop(), KM_FULL_PASS);
    km_shutdown_flag = 1;
    // Once the flag is set, pop returns null instead of waiting for an event, which lets a reading
    // thread finish.
    EXPECT_EQ(km_inotify_pop(), nullptr);
    km_shutdown_flag = 0;
}
} // namespace
