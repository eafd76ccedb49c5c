// Tests of the database daemon's internal options: each read into its field and dumped,
// and a value outside its bounds ending the daemon.
#include <gtest/gtest.h>

#include <string>

#include <kelto_db/kdb_daemon.h>
#include <kelto_db/kdb_db.h>
#include <shared/validate_op.h>
#include <testkit/temporaryDirectory.hpp>

namespace
{
// Writes an options file, has the daemon read it, and checks the values through the JSON dump of
// its internal section or through the way the process ends. SetUp points the option reader at a
// file in a temporary directory, so each test must write that file before calling
// kdb_read_internal_options. The values land in globals, which are captured when the fixture is
// constructed and put back in TearDown.
class KdbOptions : public ::testing::Test
{
protected:
    testkit::TemporaryDirectory m_dir {"kdb-options"};
    const kdb_config_t m_saved = kdb_config;
    // The file limit is a separate global outside kdb_config, so it needs its own copy.
    const int64_t m_savedRlimit = kdb_rlimit_nofile;

    void SetUp() override { TEST_w_set_internal_options_path(m_dir.file("options.conf").c_str()); }
    void TearDown() override
    {
        // Reset here because m_dir is destroyed after TearDown.
        TEST_w_set_internal_options_path(nullptr);
        kdb_config = m_saved;
        kdb_rlimit_nofile = m_savedRlimit;
    }

    static std::string internalDump()
    {
        char output[KDB_ANSWER_SIZE];
        kdb_json_command(R"({"command":"getconfig","parameters":{"section":"internal"}})", output);
        return output;
    }
};

// Each option lands in its own field and the dump shows it under its own key.
TEST_F(KdbOptions, EveryOptionIsReadIntoItsFieldAndDumped)
{
    // The values all differ, so two options stored in each other's field would show in the dump.
    // Several sit on their upper bound, such as 32 workers, where the next test shows 33 refused.
    m_dir.write("options.conf",
                "kelto_db.worker_pool_size=32\nkelto_db.commit_time_min=3\nkelto_db.commit_time_max=3600\n"
                "kelto_db.open_db_limit=4096\nkelto_db.rlimit_nofile=1048576\nkelto_db.fragmentation_threshold=100\n"
                "kelto_db.fragmentation_delta=99\nkelto_db.free_pages_percentage=98\n"
                "kelto_db.max_fragmentation=97\nkelto_db.check_fragmentation_interval=30758400\n");
    kdb_read_internal_options();
    EXPECT_EQ(internalDump(),
              R"({"error":0,"message":"ok","data":{"kelto_db":{"commit_time_max":3600,"commit_time_min":3,)"
              R"("open_db_limit":4096,"worker_pool_size":32,"fragmentation_threshold":100,"fragmentation_delta":99,)"
              R"("free_pages_percentage":98,"max_fragmentation":97,"check_fragmentation_interval":30758400}}})");
    // The dump does not include this option, so it is checked directly.
    EXPECT_EQ(kdb_rlimit_nofile, 1048576);

    // An empty file brings the defaults back, replacing what the first read stored.
    m_dir.write("options.conf", "");
    kdb_read_internal_options();
    EXPECT_EQ(internalDump(),
              R"({"error":0,"message":"ok","data":{"kelto_db":{"commit_time_max":60,"commit_time_min":10,)"
              R"("open_db_limit":64,"worker_pool_size":8,"fragmentation_threshold":75,"fragmentation_delta":5,)"
              R"("free_pages_percentage":0,"max_fragmentation":90,"check_fragmentation_interval":7200}}})");
    EXPECT_EQ(kdb_rlimit_nofile, 65536);
}

TEST_F(KdbOptions, AValueOutsideItsBoundsEndsTheDaemon)
{
    // Many rows lie one step outside a bound, on the low side for 0, 1023 and -1.
    const struct
    {
        const char* line;
        const char* shown;
    } cases[] = {
        {"kelto_db.worker_pool_size=33", "worker_pool_size: '33'"},
        {"kelto_db.commit_time_min=0", "commit_time_min: '0'"},
        {"kelto_db.commit_time_max=3601", "commit_time_max: '3601'"},
        {"kelto_db.open_db_limit=4097", "open_db_limit: '4097'"},
        {"kelto_db.rlimit_nofile=1023", "rlimit_nofile: '1023'"},
        {"kelto_db.fragmentation_threshold=101", "fragmentation_threshold: '101'"},
        {"kelto_db.fragmentation_delta=-1", "fragmentation_delta: '-1'"},
        {"kelto_db.free_pages_percentage=100", "free_pages_percentage: '100'"},
        {"kelto_db.max_fragmentation=101", "max_fragmentation: '101'"},
        {"kelto_db.check_fragmentation_interval=30758401", "check_fragmentation_interval: '30758401'"},
    };
    for (const auto& c : cases)
    {
        // Each file holds a single option, so the error can come only from that one.
        m_dir.write("options.conf", std::string(c.line) + "\n");
        // The call runs in a child process, so its exit does not end the test run. The message is
        // matched as a regular expression against stderr, hence the escaped dot.
        EXPECT_EXIT(kdb_read_internal_options(),
                    ::testing::ExitedWithCode(1),
                    std::string("Invalid definition for kelto_db\\.") + c.shown)
            << c.line;
    }
}
} // namespace
