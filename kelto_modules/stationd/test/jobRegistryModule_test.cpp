// Tests of the job registry module's entry: options, sections and the timeout pair.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cJSON.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <config/mconf_config.h>
#include <job_registry/jobRegistry.h>
#include <shared/validate_op.h>
#include <stationd/jobRegistryModule.h>
#include <stationd/moduleLibrary.h>

#include <testkit/tempHome.hpp>

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace
{
// A missing file gives an empty string, which the size check in the caller turns into a plain test
// failure.
std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Takes ownership of the tree and deletes it, so callers can pass a fresh dump directly. A failed
// print becomes "(null)", because a string must not be built from a null pointer.
std::string printed(cJSON* json)
{
    char* text = cJSON_PrintUnformatted(json);
    std::string out = text != nullptr ? text : "(null)";
    free(text);
    cJSON_Delete(json);
    return out;
}

class JobRegistry : public testkit::TempHomeTest
{
protected:
    // Owned by the fixture and not put in the module list, so it is freed here and not by clearing
    // that list.
    km_module_node_t* m_node = nullptr;

    void SetUp() override
    {
        testkit::TempHomeTest::SetUp();
        TEST_w_set_internal_options_path((m_dir / "internal_options.conf").c_str());
        // The tests expect the global configuration to be missing; one left loaded by an earlier
        // test would change their results.
        w_mconf_unload();
    }
    void TearDown() override
    {
        // Still null when a test never called read(), as in the host operations test.
        km_free_module(m_node);
        testkit::TempHomeTest::TearDown();
    }
    void options(const std::string& text) { std::ofstream(m_dir / "internal_options.conf") << text; }
    // Starts from a blank node each time and lets km_job_registry_read fill in its tag, operations
    // and data. The previous node is freed first, so a record pointer from an earlier call must
    // not be used afterwards.
    km_job_registry_t* read(const std::string& text)
    {
        options(text);
        km_free_module(m_node);
        m_node = km_new_module(nullptr, nullptr, nullptr);
        km_job_registry_read(m_node);
        return static_cast<km_job_registry_t*>(m_node->data);
    }
    // Needs a node from read(). Successive calls apply to the same record. A null text passes a
    // null section, which is not the same as an empty object.
    int readJson(const char* json, std::string* log = nullptr)
    {
        cJSON* section = json != nullptr ? cJSON_Parse(json) : nullptr;
        testing::internal::CaptureStderr();
        const int result = km_job_registry_read_json(section, m_node);
        const std::string captured = testing::internal::GetCapturedStderr();
        if (log != nullptr)
        {
            *log = captured;
        }
        // The section is gone before the tests look at the record, so strings such as
        // kpk_repository must not point into it.
        cJSON_Delete(section);
        return result;
    }
};

TEST_F(JobRegistry, OptionsAndTheirZeroForm)
{
    const km_job_registry_t* r = read("kelto_modules.manager_task_log_keep_days=0\n"
                                      "kelto_modules.manager_task_max_attempts=7\n"
                                      "kelto_modules.upgrade_versions_ttl=30\n");
    EXPECT_STREQ(m_node->tag, "task-manager");
    EXPECT_EQ(m_node->context, &km_job_registry_ops);
    // As an explicit 0 this becomes -1, while the absent option in the last check of this test
    // stays 0.
    EXPECT_EQ(r->log_keep_days, -1);
    EXPECT_EQ(r->max_attempts, 7);
    EXPECT_EQ(r->upgrade_versions_ttl, 30);
    EXPECT_EQ(r->monitor_agents, 1);
    EXPECT_EQ(r->log_rotate, 1);
    EXPECT_EQ(r->flags & KM_JOB_REGISTRY_FLAG_UPGRADE, KM_JOB_REGISTRY_FLAG_UPGRADE);
    EXPECT_EQ(read("")->log_keep_days, 0);
}

TEST_F(JobRegistry, SectionsAndTheTimeoutPair)
{
    struct Case
    {
        const char* options;
        const char* section;
        int result;
        // Null means that the complaint about the timeout pair must be absent.
        const char* message;
    };
    // The delete timeout must be strictly greater than the scan timeout. Setting only the scan
    // timeout to 300 passes against the default delete timeout; setting only the delete timeout to
    // 300 equals the default scan timeout and is refused.
    const Case cases[] = {
        {"kelto_modules.manager_task_vd_scan_timeout=300\n", nullptr, 1, nullptr},
        {"kelto_modules.manager_task_delete_timeout=300\n", nullptr, 1,
         "manager_task_delete_timeout (300s) must exceed manager_task_vd_scan_timeout (300s)."},
        {"", R"({"task_ttl":-5})", 1, "Invalid value for element 'task_ttl': -5 is out of range (0 to 2147483647)"},
    };
    // No configuration is loaded: the global and remote sections are missing, a problem each time.
    for (const auto& c : cases)
    {
        read(c.options);
        std::string log;
        // The result is 1 even for the accepted pair, because the missing global configuration is
        // a problem by itself. The log is what separates the rows.
        EXPECT_EQ(readJson(c.section, &log), c.result) << c.options << c.section;
        EXPECT_THAT(log, HasSubstr("Cannot read the global configuration"));
        if (c.message != nullptr)
        {
            EXPECT_THAT(log, HasSubstr(c.message));
        }
        else
        {
            EXPECT_THAT(log, ::testing::Not(HasSubstr("Invalid task-manager timeout pair")));
        }
    }
    km_job_registry_t* r = read("");
    readJson(R"({"task_ttl":-5,"cleanup_interval":60,"kpk_repository":"repo.example","upgrade_enabled":false})");
    // The refused -5 leaves the field at 0, and the other elements of the same section are still
    // applied.
    EXPECT_EQ(r->task_ttl, 0);
    EXPECT_EQ(r->cleanup_interval, 60);
    EXPECT_STREQ(r->kpk_repository, "repo.example");
    EXPECT_EQ(r->flags & KM_JOB_REGISTRY_FLAG_UPGRADE, 0);
    readJson(R"({"kpk_repository":""})");
    // An empty repository does not replace the stored one. The dump below also keeps the interval
    // of 60 and the disabled upgrade, so a later section changes only what it names.
    EXPECT_STREQ(r->kpk_repository, "repo.example");
    EXPECT_EQ(printed(m_node->context->dump(r)),
              R"({"task-manager":{"task_ttl":0,"cleanup_interval":60,"max_payload_bytes":0,"max_tasks_per_poll":0,)"
              R"("agent_upgrade":{"enabled":"no","kpk_repository":"repo.example"},"recurring_tasks":{)"
              R"("agents_disconnection_time":0,"delete_old_agents":0,"monitor_agents":1,"log_rotate":1,)"
              R"("log_compress":1,"log_keep_days":0,"log_daily_rotations":0,"log_size_rotate":0,)"
              R"("delete_old_batch":0,"delete_old_budget":0}}})");
    EXPECT_EQ(r->verification_mode, -1);
    EXPECT_EQ(r->remote_read, 0);
}

TEST_F(JobRegistry, StartRecordBytes)
{
    km_job_registry_t* r = read("kelto_modules.manager_task_max_attempts=7\n"
                                "kelto_modules.manager_task_log_keep_days=0\n"
                                "kelto_modules.upgrade_workers=3\n"
                                "kelto_modules.upgrade_versions_ttl=0\n");
    readJson(R"({"task_ttl":42,"kpk_repository":"repo.example"})");
    km_set_library_dir(KELTO_RECORDING_LIBRARY_HOME);
    m_node->context->main(r);

    const std::string bytes = slurp("recorded_job_registry.bin");
    // Checked before the copy, which reads sizeof seen bytes from the string.
    ASSERT_EQ(bytes.size(), sizeof(job_registry_config_t));
    job_registry_config_t seen {};
    memcpy(&seen, bytes.data(), sizeof seen);
    EXPECT_STREQ(seen.task_socket, "queue/sockets/task-http.sock");
    EXPECT_STREQ(seen.tasks_db, "queue/tasks/tasks.db");
    EXPECT_STREQ(seen.holdings_sync_socket, "queue/sockets/inventory-sync-http.sock");
    // The settings reach the library as one block of bytes, starting at task_ttl. Both structures
    // must keep the same fields in the same order and layout over this length; a field added to
    // only one of them would shift the rest.
    EXPECT_EQ(memcmp(&seen.task_ttl, r, JOB_REGISTRY_SETTINGS_BYTES), 0);
    EXPECT_EQ(seen.task_ttl, 42);
    EXPECT_EQ(seen.manager_task_max_attempts, 7);
    EXPECT_EQ(seen.manager_task_log_keep_days, -1);
    EXPECT_EQ(seen.upgrade_enabled, 1);
    EXPECT_STREQ(seen.kpk_repository, "repo.example");
    EXPECT_STREQ(seen.upgrade_dir, "var/upgrade/");
    EXPECT_STREQ(seen.manager_version, "v5.0.0");
    EXPECT_EQ(seen.upgrade_workers, 3);
    // Another explicit 0 that is passed on as -1.
    EXPECT_EQ(seen.upgrade_versions_ttl, -1);
    EXPECT_EQ(seen.verification_mode, -1);
    EXPECT_EQ(slurp("recorded_job_registry_ops.txt"), "1 0 0");
}

TEST_F(JobRegistry, HostOperationsWithoutTheirPeers)
{
    // Starts as a non-null value, so the null seen afterwards proves that the failing call cleared
    // it.
    char* out = reinterpret_cast<char*>(1);
    // The time is 3400000000, above the 32-bit signed maximum of 2147483647, so the argument has
    // to be 64 bits wide.
    EXPECT_EQ(km_job_registry_host_disconnect_agents(1700000000LL * 2, "synced", &out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(km_job_registry_host_agents_by_status(0, "active", nullptr), -1);
    int status = 7;
    EXPECT_EQ(km_job_registry_host_remove_agent(5, 1, &status), -1);
    // Reset from 7 to 0 although the call failed, so a caller does not read an old status.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(km_job_registry_host_is_worker(), -1);
    EXPECT_EQ(km_job_registry_host_rotate_log_size(0, 1, 1, 0), 0);
    km_job_registry_host_free_json(nullptr);
}
} // namespace
