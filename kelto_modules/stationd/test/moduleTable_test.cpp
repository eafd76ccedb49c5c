// Tests of the module list with recording modules: tags, start and stop order, budgets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cJSON.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <shared/debug_op.h>
#include <stationd/lifecycle.h>
#include <stationd/moduleTable.h>
#include <stationd/startup.h>

using ::testing::ElementsAre;

namespace
{
// Guards appends to g_events, since recordingMain runs on module threads.
std::mutex g_mutex;
std::vector<std::string> g_events;
// Atomic because the test thread sets it while the stubborn threads poll it.
std::atomic<bool> g_release {false};

void record(const std::string& event)
{
    std::lock_guard lock(g_mutex);
    g_events.push_back(event);
}

// The data pointer is the module's label, a C string that must not be null. Returning at once lets
// the thread end without waiting for a stop.
void* recordingMain(void* data)
{
    record(std::string("main ") + static_cast<const char*>(data));
    return nullptr;
}

// Ignores its stop until the test lets it go.
void* stubbornMain(void*)
{
    // Looks only at g_release, not at the shutdown flag, and checks it every 5 ms.
    while (!g_release.load())
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return nullptr;
}

int recordingStop(void* data)
{
    record(std::string("stop ") + static_cast<const char*>(data));
    return 0;
}

// Uses the data as the key and not the tag, so a dump shows which of several nodes with the same
// tag was kept.
cJSON* namedDump(const void* data)
{
    cJSON* root = cJSON_CreateObject();
    cJSON_AddObjectToObject(root, static_cast<const char*>(data));
    return root;
}

void recordingDestroy(void* data)
{
    record(std::string("destroy ") + static_cast<const char*>(data));
}

// Only this table has a destroy callback, so only its nodes leave "destroy" events. The stubborn
// table has no stop callback, and the last one has no name.
const km_module_ops_t kOps = {"rec", recordingMain, recordingDestroy, namedDump, nullptr, recordingStop, nullptr};
const km_module_ops_t kControlOps = {"control", recordingMain, nullptr, nullptr, nullptr, recordingStop, nullptr};
const km_module_ops_t kStubbornOps = {"stubborn", stubbornMain, nullptr, nullptr, nullptr, nullptr, nullptr};
const km_module_ops_t kUnnamedOps = {nullptr, recordingMain, nullptr, nullptr, nullptr, recordingStop, nullptr};

class ModuleTable : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes before the events are cleared, because clearing nodes may itself record "destroy"
        // events.
        TEST_km_clear_modules();
        g_events.clear();
        g_release = false;
        km_shutdown_flag = 0;
    }
    void TearDown() override
    {
        // Set first, so that stubborn threads still running can leave their loop.
        g_release = true;
        TEST_km_clear_modules();
    }
    static std::string printed(cJSON* json)
    {
        char* text = cJSON_PrintUnformatted(json);
        std::string out = text;
        free(text);
        cJSON_Delete(json);
        return out;
    }
};

TEST_F(ModuleTable, RepeatedTagsKeepTheLastAndNodesWithoutTableGo)
{
    km_append_module(km_new_module(&kOps, "a", const_cast<char*>("a1")));
    km_append_module(km_new_module(nullptr, "orphan", nullptr));
    km_append_module(km_new_module(&kOps, "b", const_cast<char*>("b")));
    km_append_module(km_new_module(&kOps, "a", const_cast<char*>("a2")));
    km_append_module(km_new_module(&kOps, "a", const_cast<char*>("a3")));
    // The check also tidies the list: a1, orphan, b, a2, a3 becomes b, a3. The orphan has no
    // operations table, and a1 and a2 give way to the later node with their tag.
    ASSERT_EQ(km_check(), 0);
    std::vector<std::string> tags;
    for (const km_module_node_t* node = km_module_list(); node != nullptr; node = node->next)
    {
        tags.emplace_back(node->tag);
    }
    EXPECT_THAT(tags, ElementsAre("b", "a"));
    EXPECT_THAT(g_events, ElementsAre("destroy a1", "destroy a2"));
    EXPECT_EQ(printed(km_dump_modules()), R"({"kmodules":[{"b":{}},{"a3":{}}]})");
    // The lookup also matches the name in the operations table. Both remaining nodes share "rec",
    // and the first one is returned.
    EXPECT_EQ(km_find_module("rec"), km_module_list());
    EXPECT_EQ(km_find_module("none"), nullptr);

    TEST_km_clear_modules();
    EXPECT_EQ(km_check(), -1);
    km_append_module(km_new_module(nullptr, "orphan", nullptr));
    // The only node is removed for lack of a table, which leaves the list as empty as in the check
    // before.
    EXPECT_EQ(km_check(), -1);
}

TEST_F(ModuleTable, ControlStartsFirstAndStopsRunInListOrder)
{
    km_append_module(km_new_module(&kOps, "one", const_cast<char*>("one")));
    km_append_module(km_new_module(&kOps, "two", const_cast<char*>("two")));
    km_append_module(km_new_module(&kControlOps, "control", const_cast<char*>("control")));
    // The lines about created threads are debug messages and would be missing from the captured
    // log at a lower level.
    while (log_get_debug_level() < 2)
    {
        log_increase_debug();
    }
    testing::internal::CaptureStderr();
    km_start_modules();
    const std::string log = testing::internal::GetCapturedStderr();
    km_stop_modules(2000);
    const size_t control = log.find("Created new thread for the 'control' module.");
    const size_t one = log.find("Created new thread for the 'one' module.");
    const size_t two = log.find("Created new thread for the 'two' module.");
    // Checking the last position is enough: a missing line gives npos, the largest size_t, and
    // then one of the comparisons below fails.
    ASSERT_NE(two, std::string::npos) << log;
    EXPECT_LT(control, one);
    EXPECT_LT(one, two);
    std::vector<std::string> stops;
    // Main callbacks run on their own threads and may record in varying order, so only events that
    // begin with "stop " are compared.
    std::copy_if(g_events.begin(), g_events.end(), std::back_inserter(stops),
                 [](const std::string& event) { return event.rfind("stop ", 0) == 0; });
    // Control starts first but stops last here, because stops follow the list order and it was
    // appended last.
    EXPECT_THAT(stops, ElementsAre("stop one", "stop two", "stop control"));
}

TEST_F(ModuleTable, ModulesIgnoringTheirStopShareOneBudget)
{
    for (const char* tag : {"s1", "s2", "s3"})
    {
        km_append_module(km_new_module(&kStubbornOps, tag, nullptr));
    }
    km_start_modules();
    testing::internal::CaptureStderr();
    const auto started = std::chrono::steady_clock::now();
    km_stop_modules(300);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_GE(elapsed, std::chrono::milliseconds(290));
    // Separate budgets would add up to 3 * 300 = 900 ms. Staying below 700 ms shows that the three
    // modules share one; the lower bound of 290 ms leaves a little room for timing.
    EXPECT_LT(elapsed, std::chrono::milliseconds(700));
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
    // The message uses the name from the operations table, not the tags s1 to s3.
    EXPECT_THAT(log, ::testing::HasSubstr("Module 'stubborn' did not stop within the shutdown timeout. (rc=110:"));
    g_release = true;
    // A second stop with the threads released lets them finish before the fixture clears the list.
    km_stop_modules(2000);
}

TEST_F(ModuleTable, StopWalkEndsAtAnUnnamedTable)
{
    km_append_module(km_new_module(&kOps, "one", const_cast<char*>("one")));
    km_append_module(km_new_module(&kUnnamedOps, "unnamed", const_cast<char*>("unnamed")));
    km_append_module(km_new_module(&kOps, "two", const_cast<char*>("two")));
    km_stop_modules(100);
    // The walk ends at the table without a name: its own stop callback is not called, and neither
    // is that of "two" behind it. The modules were not started, yet "one" still gets its stop.
    EXPECT_THAT(g_events, ElementsAre("stop one"));
}

TEST_F(ModuleTable, WaitReadableReturnsOnTheFlagOrData)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_EQ(km_wait_readable(fds[0]), 1);
    km_shutdown_flag = 1;
    // The byte was not read, so the pipe is still readable; the result 0 shows that the shutdown
    // flag wins over waiting data.
    EXPECT_EQ(km_wait_readable(fds[0]), 0);
    close(fds[0]);
    close(fds[1]);
}

TEST(ConfigPath, RelativePathsFollowTheStartDirectory)
{
    struct Case
    {
        const char* path;
        const char* start;
        const char* resolved;
    };
    // A slash is added only if the start directory lacks one, an absolute path ignores the
    // directory, and a null or empty directory leaves the path as it is.
    const Case cases[] = {
        {"conf/x.conf", "/opt", "/opt/conf/x.conf"},
        {"conf/x.conf", "/opt/", "/opt/conf/x.conf"},
        {"/etc/a.conf", "/opt", "/etc/a.conf"},
        {"x.conf", nullptr, "x.conf"},
        {"x.conf", "", "x.conf"},
    };
    for (const auto& c : cases)
    {
        char* resolved = km_resolve_config_path(c.path, c.start);
        EXPECT_STREQ(resolved, c.resolved);
        // The result is heap memory owned by the caller, even when the path comes back unchanged.
        free(resolved);
    }
}
} // namespace
