// Tests of the "getconfig" internal dump against an options file: every option in its
// place with its default, and a value outside its bounds ending the daemon.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <cjson/cJSON.h>

#include <portald/config_dump.h>
#include <portald/daemon_config/settings.h>
#include <shared/validate_op.h>
#include <testkit/temporaryDirectory.hpp>

namespace
{
// The daemon's internal options: key, bounds and default.
struct Row
{
    // The name without its "portald." prefix, which the tests add when they write the file.
    const char* name;
    // Both bounds are inclusive: the tests expect min and max to be accepted, and min - 1 and max
    // + 1 to be refused.
    int min;
    int max;
    int def;
};

// The order of the rows is free, since the dump's order is fixed by the expected texts alone. A
// new option needs a row here and its place in all three of those texts.
const Row kOptions[] {
    {"receive_chunk", 1024, 16384, 4096},
    {"send_chunk", 512, 16384, 4096},
    {"buffer_relax", 0, 2, 1},
    {"send_buffer_size", 65536, 1048576, 131072},
    {"send_timeout_to_retry", 1, 60, 1},
    {"recv_timeout", 1, 60, 1},
    {"tcp_keepidle", 1, 7200, 30},
    {"tcp_keepintvl", 1, 100, 10},
    {"tcp_keepcnt", 1, 50, 3},
    {"worker_pool", 1, 16, 4},
    {"merge_shared", 0, 1, 1},
    {"pass_empty_keyfile", 0, 1, 1},
    {"control_msg_queue_size", 4096, 1048576, 16384},
    {"keyupdate_interval", 1, 3600, 10},
    {"rlimit_nofile", 1024, 1048576, 65536},
    {"sender_pool", 1, 64, 8},
    {"request_pool", 1, 4096, 1024},
    {"request_timeout", 1, 600, 10},
    {"response_timeout", 1, 3600, 60},
    {"request_rto_sec", 0, 60, 1},
    {"request_rto_msec", 0, 999, 0},
    {"max_attempts", 1, 16, 4},
    {"shared_reload", 1, 18000, 10},
    {"disk_storage", 0, 1, 0},
    {"verify_msg_id", 0, 1, 0},
    {"recv_counter_flush", 10, 999999, 128},
    {"comp_average_printout", 10, 999999, 19999},
    {"batch_events_capacity", 0, 1048576, 131072},
    {"batch_events_per_agent_capacity", 0, 1048576, 131072},
    {"queue_max_bytes", 0, 2147483647, 67108864},
    {"batch_events_max_bytes", 0, 2147483647, 33554432},
    {"enrich_cache_expire_time", 60, 86400, 300},
    {"legacy_task_polling_interval", 300, 86400, 900},
    {"unauthenticated_timeout", 10, 3600, 60},
    {"unauthenticated_max", 64, 1048576, 16384},
    {"debug", 0, 2, 0},
};

// Each test reads its options from a file in its own temporary directory. A test first writes the
// file, then calls portald_read_options, which fills the global portald_options, and then compares
// the dump.
class InternalOptions : public ::testing::Test
{
protected:
    testkit::TemporaryDirectory m_dir {"portald-options"};

    void SetUp() override { TEST_w_set_internal_options_path(m_dir.file("options.conf").c_str()); }
    void TearDown() override
    {
        TEST_w_set_internal_options_path(nullptr);
        // The options are global, so values such as the minimums would otherwise reach the next
        // test in the same process.
        portald_options = {};
    }
    void write(const std::string& text) const { m_dir.write("options.conf", text); }

    // Every option at the value the picker gives its row.
    template<typename Pick>
    void writeAll(Pick pick) const
    {
        std::string text;
        for (const Row& row : kOptions)
        {
            // With a picker for the maximum, the first row gives the line
            // "portald.receive_chunk=16384".
            text += std::string("portald.") + row.name + "=" + std::to_string(pick(row)) + "\n";
        }
        write(text);
    }

    // Prints the tree without white space so that it can be compared as one text. The returned
    // string is built before the two owners release the printed text and the tree.
    static std::string internalDump()
    {
        const std::unique_ptr<cJSON, decltype(&cJSON_Delete)> dump(portald_getconfig_internal(), cJSON_Delete);
        // cJSON allocates the printed text for the caller, so it has an owner of its own beside
        // the tree.
        const std::unique_ptr<char, decltype(&free)> text(cJSON_PrintUnformatted(dump.get()), free);
        return text.get();
    }
};

// The dump's keys and their order are what the control socket's callers read.
TEST_F(InternalOptions, DumpListsEveryOptionInItsPlace)
{
    // An empty file defines no option, so all values in the first dump are the defaults.
    write("");
    portald_read_options();
    // Comparing the whole text also catches a missing, added or moved key. The order here is not
    // that of the rows: recv_counter_flush comes first although its row stands far down the table.
    EXPECT_EQ(internalDump(),
              R"({"internal":{"portald":{"recv_counter_flush":128,"comp_average_printout":19999,"verify_msg_id":0,)"
              R"("recv_timeout":1,"pass_empty_keyfile":1,"sender_pool":8,"request_pool":1024,"request_rto_sec":1,)"
              R"("request_rto_msec":0,"max_attempts":4,"request_timeout":10,"response_timeout":60,"shared_reload":10,)"
              R"("disk_storage":0,"rlimit_nofile":65536,"merge_shared":1,"receive_chunk":4096,"send_chunk":4096,)"
              R"("buffer_relax":1,"send_buffer_size":131072,"send_timeout_to_retry":1,"tcp_keepidle":30,)"
              R"("tcp_keepintvl":10,"tcp_keepcnt":3,"debug":0,"worker_pool":4,"control_msg_queue_size":16384,)"
              R"("keyupdate_interval":10,"batch_events_capacity":131072,"batch_events_per_agent_capacity":131072,)"
              R"("queue_max_bytes":67108864,"batch_events_max_bytes":33554432,"enrich_cache_expire_time":300,)"
              R"("legacy_task_polling_interval":900,"unauthenticated_timeout":60,"unauthenticated_max":16384}}})");

    // Each value lands in its own field: the maximum of every row, then the minimum.
    writeAll([](const Row& row) { return row.max; });
    // The options are read again in the same process, so this also shows that a second reading
    // replaces the values of the first.
    portald_read_options();
    // 2147483647 is the largest int and must come out in full digits, without an exponent or a
    // change of sign.
    EXPECT_EQ(internalDump(),
              R"({"internal":{"portald":{"recv_counter_flush":999999,"comp_average_printout":999999,"verify_msg_id":1,)"
              R"("recv_timeout":60,"pass_empty_keyfile":1,"sender_pool":64,"request_pool":4096,"request_rto_sec":60,)"
              R"("request_rto_msec":999,"max_attempts":16,"request_timeout":600,"response_timeout":3600,)"
              R"("shared_reload":18000,"disk_storage":1,"rlimit_nofile":1048576,"merge_shared":1,)"
              R"("receive_chunk":16384,"send_chunk":16384,"buffer_relax":2,"send_buffer_size":1048576,)"
              R"("send_timeout_to_retry":60,"tcp_keepidle":7200,"tcp_keepintvl":100,"tcp_keepcnt":50,"debug":0,)"
              R"("worker_pool":16,"control_msg_queue_size":1048576,"keyupdate_interval":3600,)"
              R"("batch_events_capacity":1048576,"batch_events_per_agent_capacity":1048576,)"
              R"("queue_max_bytes":2147483647,"batch_events_max_bytes":2147483647,"enrich_cache_expire_time":86400,)"
              R"("legacy_task_polling_interval":86400,"unauthenticated_timeout":3600,"unauthenticated_max":1048576}}})");
    // The file sets the option to 2 and the dump above still shows 0, so the option has to be
    // checked in portald_options itself.
    EXPECT_EQ(portald_options.debug, 2) << "the dump shows the running debug level, not the option";

    // Going from the maximums to the minimums makes a field that was not read again stand out,
    // since it would keep its large value.
    writeAll([](const Row& row) { return row.min; });
    portald_read_options();
    // A byte limit of 0 passes here, and so do the bounds of this table for 1 to 1023. Refusing
    // those small values is left to PortaldConfig, which returns -1 for them instead of ending the
    // process.
    EXPECT_EQ(internalDump(),
              R"({"internal":{"portald":{"recv_counter_flush":10,"comp_average_printout":10,"verify_msg_id":0,)"
              R"("recv_timeout":1,"pass_empty_keyfile":0,"sender_pool":1,"request_pool":1,"request_rto_sec":0,)"
              R"("request_rto_msec":0,"max_attempts":1,"request_timeout":1,"response_timeout":1,"shared_reload":1,)"
              R"("disk_storage":0,"rlimit_nofile":1024,"merge_shared":0,"receive_chunk":1024,"send_chunk":512,)"
              R"("buffer_relax":0,"send_buffer_size":65536,"send_timeout_to_retry":1,"tcp_keepidle":1,)"
              R"("tcp_keepintvl":1,"tcp_keepcnt":1,"debug":0,"worker_pool":1,"control_msg_queue_size":4096,)"
              R"("keyupdate_interval":1,"batch_events_capacity":0,"batch_events_per_agent_capacity":0,)"
              R"("queue_max_bytes":0,"batch_events_max_bytes":0,"enrich_cache_expire_time":60,)"
              R"("legacy_task_polling_interval":300,"unauthenticated_timeout":10,"unauthenticated_max":64}}})");
}

TEST_F(InternalOptions, AValueOutsideItsRowEndsTheDaemon)
{
    for (const Row& row : kOptions)
    {
        // The bounds are widened before the step outside them, as 2147483647 + 1 does not fit an
        // int. For receive_chunk the two values tried are 1023 and 16385, and for a minimum of 0
        // the lower one is -1.
        for (const long long value : {static_cast<long long>(row.min) - 1, static_cast<long long>(row.max) + 1})
        {
            const std::string text = std::string("portald.") + row.name + "=" + std::to_string(value);
            // The file has to be written before the exit check starts, because the child process
            // reads it.
            write(text + "\n");
            // The reading runs in a child process, so its exit leaves the loop and this process's
            // options untouched. The message is matched as a regular expression against the
            // child's error output, which is why the dot after "portald" is escaped.
            EXPECT_EXIT(portald_read_options(),
                        ::testing::ExitedWithCode(1),
                        "Invalid definition for portald\\." + std::string(row.name) + ": '" + std::to_string(value)
                            + "'")
                << text;
        }
    }
}
} // namespace
