// Tests of the station daemon's internal options: fields, dump and bounds.
#include <gtest/gtest.h>

#include <cJSON.h>
#include <cstdlib>
#include <memory>
#include <string>

#include <shared/validate_op.h>
#include <stationd/hostOptions.h>
#include <testkit/temporaryDirectory.hpp>

namespace
{
// The options live in one process-wide record, so each test has to put the defaults back when it
// ends.
class HostOptions : public ::testing::Test
{
protected:
    testkit::TemporaryDirectory m_dir {"km-options"};

    void SetUp() override { TEST_w_set_internal_options_path(m_dir.file("options.conf").c_str()); }
    void TearDown() override
    {
        // An empty file followed by a full read restores the defaults for later tests. This must
        // happen while the path still points into m_dir.
        m_dir.write("options.conf", "");
        readAll();
        TEST_w_set_internal_options_path(nullptr);
    }
    // The options are spread over three readers; leaving one out would keep old values in its
    // fields.
    static void readAll()
    {
        km_read_debug_option();
        km_read_rlimit_option();
        km_read_module_options();
    }
    static std::string dump()
    {
        const std::unique_ptr<cJSON, decltype(&cJSON_Delete)> json(km_dump_internal_options(), cJSON_Delete);
        const std::unique_ptr<char, decltype(&free)> text(cJSON_PrintUnformatted(json.get()), free);
        // The text is copied into the returned string before the two owners release the buffer and
        // the tree.
        return text.get();
    }
};

// Each option lands in its own field; the dump names them with their section.
TEST_F(HostOptions, EveryOptionIsReadIntoItsFieldAndDumped)
{
    m_dir.write("options.conf", "");
    readAll();
    EXPECT_EQ(dump(),
              R"({"internal_options":{"kelto_modules.task_nice":10,"kelto_modules.max_eps":100,)"
              R"("kelto_modules.kill_timeout":10,"kelto_modules.socket_timeout":1,)"
              R"("kelto_modules.unmask_credentials":0,"kelto_modules.debug":0}})");
    // The descriptor limit is not part of the dump, so it is checked in the record.
    EXPECT_EQ(km_host_options()->rlimit_nofile, 65536);

    // Each value differs from its default and from the other six, so a value landing in the wrong
    // field would show.
    m_dir.write("options.conf",
                "kelto_modules.debug=2\nkelto_modules.rlimit_nofile=1048576\nkelto_modules.task_nice=-20\n"
                "kelto_modules.max_eps=1000\nkelto_modules.kill_timeout=3600\nkelto_modules.socket_timeout=60\n"
                "kelto_modules.unmask_credentials=1\n");
    readAll();
    EXPECT_EQ(dump(),
              R"({"internal_options":{"kelto_modules.task_nice":-20,"kelto_modules.max_eps":1000,)"
              R"("kelto_modules.kill_timeout":3600,"kelto_modules.socket_timeout":60,)"
              R"("kelto_modules.unmask_credentials":1,"kelto_modules.debug":2}})");
    EXPECT_EQ(km_host_options()->rlimit_nofile, 1048576);
}

TEST_F(HostOptions, AValueOutsideItsBoundsEndsTheHost)
{
    // Values just past a bound: debug=3, socket_timeout=61 and unmask_credentials=2 are one above
    // what the previous test accepts.
    const char* cases[] = {"debug=3",        "rlimit_nofile=8191", "task_nice=20",         "max_eps=0",
                           "kill_timeout=-1", "socket_timeout=61", "unmask_credentials=2"};
    for (const char* line : cases)
    {
        const std::string text(line);
        m_dir.write("options.conf", "kelto_modules." + text + "\n");
        const auto eq = text.find('=');
        // The line is split at the equals sign: "debug=3" gives the name debug and the value '3'.
        // The expected text is a regular expression, hence the escaped dot. The exit happens in a
        // child process, so the loop goes on.
        EXPECT_EXIT(readAll(),
                    ::testing::ExitedWithCode(1),
                    "Invalid definition for kelto_modules\\." + text.substr(0, eq) + ": '" + text.substr(eq + 1) + "'")
            << line;
    }
}
} // namespace
