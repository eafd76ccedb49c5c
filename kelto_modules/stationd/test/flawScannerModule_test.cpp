// Tests of the vulnerability scanner module's entry: its node, options and worker rule.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cJSON.h>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <config/mconf_config.h>
#include <config/vulnerability_detection_config.h>
#include <daemon_clients/manager_task.h>
#include <flaw_scanner/flawScannerControl.h>
#include <shared/debug_op.h>
#include <shared/validate_op.h>
#include <stationd/flawScannerModule.h>
#include <stationd/indexerConfig.h>
#include <stationd/moduleLibrary.h>

#include "canned_http_server.h"
#include "json_text.h"
#include <testkit/tempHome.hpp>

namespace fs = std::filesystem;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

namespace
{

// Works on process-wide state: the module list, the section provider, the loaded configuration and
// the options file path. SetUp points the options at a file under m_dir, and TearDown undoes the
// rest, so that a node or configuration from one test is not seen by the next.
class FlawScanner : public testkit::TempHomeTest
{
protected:
    void SetUp() override
    {
        testkit::TempHomeTest::SetUp();
        TEST_w_set_internal_options_path((m_dir / "internal_options.conf").c_str());
        fs::create_directories(m_dir / "queue/vd");
        fs::create_directories(m_dir / "queue/sockets");
        w_set_section_provider(w_mconf_get_section);
    }
    void TearDown() override
    {
        // The base TearDown runs last, once the nodes, the provider and the loaded configuration
        // are gone.
        TEST_km_clear_modules();
        w_set_section_provider(nullptr);
        w_mconf_unload();
        testkit::TempHomeTest::TearDown();
    }

    // Looks the node up on each call, so the result is null while no scanner is configured and
    // otherwise shows the values of the latest read.
    const km_flaw_scanner_t* record() const
    {
        const km_module_node_t* node = km_find_module("flaw_scanner");
        return node != nullptr ? static_cast<const km_flaw_scanner_t*>(node->data) : nullptr;
    }
    // Needs an existing node, because the lookup result is dereferenced directly. It prints
    // through the node's own dump callback, so the checks cover what the host would report.
    std::string dump() const
    {
        const km_module_node_t* node = km_find_module("flaw_scanner");
        const JsonTree tree(node->context->dump(node->data), cJSON_Delete);
        return printJson(tree.get());
    }
    // A new file each time: the same path is not read twice.
    void loadConfig(const std::string& cluster)
    {
        // The counter is raised before use: the first file of a test is kelto-manager-1.conf, the
        // next kelto-manager-2.conf.
        const fs::path path = m_dir / ("kelto-manager-" + std::to_string(++m_configs) + ".conf");
        // The cluster text goes inside the cluster element after the key, so callers pass only
        // extra child elements. The temporary stream closes at the end of this statement, which
        // puts the whole file on disk before it is loaded.
        std::ofstream(path) << "<kelto_config>\n<indexer><hosts><host>https://127.0.0.1:9200</host></hosts></indexer>\n"
                               "<cluster><key>c98b62a9b6169ac5f67dae55ae4a9088</key>"
                            << cluster << "</cluster>\n</kelto_config>\n";
        // A failed assertion here leaves only this helper; the calling test carries on.
        ASSERT_EQ(w_mconf_load(path.c_str()), 0);
    }
    int m_configs {0};
};

TEST_F(FlawScanner, OneNodeWithTheCompletedConfigurationAndTheOptions)
{
    EXPECT_EQ(km_vulnerability_detection_module(nullptr), 0);
    EXPECT_EQ(km_find_module("flaw_scanner"), nullptr) << "no section, no scanner";

    // The numeric 30 is dumped as the string "30", the absent enabled key is completed with "yes",
    // and clusterName is dropped from the section.
    EXPECT_EQ(km_vulnerability_detection_module(parseJson(R"({"feed-update-interval":30,"clusterName":"x"})").get()), 0);
    ASSERT_NE(record(), nullptr);
    EXPECT_EQ(dump(), R"({"vulnerability-detection":{"feed-update-interval":"30","enabled":"yes"}})");
    // The test has written no options yet, so these are the defaults. The bulk size 10485760 is 10
    // * 1024 * 1024 bytes.
    EXPECT_EQ(record()->translation_lru_size, 2048);
    EXPECT_EQ(record()->scan_workers, 0);
    EXPECT_EQ(record()->indexer_bulk_size_bytes, 10485760);
    EXPECT_EQ(record()->indexer_flush_interval, 20);
    EXPECT_EQ(record()->indexer_max_retry_attempts, 5);
    EXPECT_EQ(record()->indexer_max_retry_duration_seconds, 15);
    EXPECT_EQ(record()->manager_task_create_timeout, 2);

    // A second read refreshes the same node.
    std::ofstream(m_dir / "internal_options.conf") << "vulnerability-detection.scan_workers=8\n"
                                                      "kelto_modules.manager_task_create_timeout=9\n";
    // A boolean stays a boolean in the dump, and the interval falls back to "60m": the 30 of the
    // first read is not carried over. The options are read again too, taking scan_workers from 0
    // to 8.
    EXPECT_EQ(km_vulnerability_detection_module(parseJson(R"({"enabled":false})").get()), 0);
    EXPECT_EQ(dump(), R"({"vulnerability-detection":{"enabled":false,"feed-update-interval":"60m"}})");
    EXPECT_EQ(record()->scan_workers, 8);
    EXPECT_EQ(record()->manager_task_create_timeout, 9);
    int nodes = 0;
    // Walks the whole list, since km_find_module returns a single node and could not reveal a
    // duplicate.
    for (const km_module_node_t* node = km_module_list(); node != nullptr; node = node->next)
    {
        nodes += node->tag != nullptr && std::string(node->tag) == "flaw_scanner";
    }
    EXPECT_EQ(nodes, 1);
}

TEST_F(FlawScanner, OutOfRangeOptionsStopTheHost)
{
    // In this style the child process runs the test binary again instead of continuing from a
    // plain fork, so the exit does not depend on threads in the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An explicit 0 is out of range for this option. The read ends the process with code 1 instead
    // of using the default of 20.
    std::ofstream(m_dir / "internal_options.conf") << "kelto_modules.indexer_flush_interval=0\n";
    EXPECT_EXIT(km_vulnerability_detection_module(parseJson("{}").get()), testing::ExitedWithCode(1),
                HasSubstr("(2302): Invalid definition for kelto_modules.indexer_flush_interval: '0'."));
}

TEST_F(FlawScanner, OnlyAWorkerFollowsTheMastersDecision)
{
    // The master's "no" stays in place for the whole test. Only the loaded node type changes, so a
    // different result comes from the node's role.
    std::ofstream(m_dir / VD_MASTER_ENABLED_FILE) << "no\n";
    const auto section = parseJson(R"({"enabled":true})");
    km_vulnerability_detection_module(section.get());
    EXPECT_EQ(dump(), R"({"vulnerability-detection":{"enabled":true,"feed-update-interval":"60m"}})")
        << "nothing loaded: not a worker";

    loadConfig("<node_type>master</node_type>");
    km_vulnerability_detection_module(section.get());
    EXPECT_THAT(dump(), HasSubstr(R"("enabled":true)"));

    loadConfig("<node_type>worker</node_type><node_name>w1</node_name><name>prod</name>");
    testing::internal::CaptureStderr();
    km_vulnerability_detection_module(section.get());
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("Vulnerability detection is enabled in this node's configuration and disabled on the master "
                          "node. The master's setting is applied"));
    // The section passed in still says true; the worker's dump shows the master's value instead.
    EXPECT_THAT(dump(), HasSubstr(R"("enabled":false)"));

    const JsonTree configuration(km_flaw_scanner_configuration(record()), cJSON_Delete);
    // Following the child and next links checks the order of the keys as well as their presence,
    // and the null at the end shows that there is no extra key.
    const cJSON* item = configuration->child;
    for (const char* name : {"vulnerability-detection", "kmMaxEps", "translationLRUSize", "scanWorkers",
                             "indexerBulkSize", "indexerFlushInterval", "indexerMaxRetryAttempts",
                             "indexerMaxRetryDuration", "indexer", "clusterName", "clusterNodeName", "clusterIsWorker"})
    {
        // Must be an assertion that stops the test, because item is dereferenced on the next
        // lines.
        ASSERT_NE(item, nullptr) << name;
        EXPECT_STREQ(item->string, name);
        item = item->next;
    }
    EXPECT_EQ(item, nullptr);
    // The loaded file has an indexer section, yet an empty object is expected here: this test
    // stores nothing with km_set_indexer_config.
    EXPECT_EQ(printJson(cJSON_GetObjectItem(configuration.get(), "indexer")), "{}");
    EXPECT_STREQ(cJSON_GetObjectItem(configuration.get(), "clusterName")->valuestring, "prod");
    EXPECT_STREQ(cJSON_GetObjectItem(configuration.get(), "clusterNodeName")->valuestring, "w1");
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(configuration.get(), "clusterIsWorker")));
}

TEST_F(FlawScanner, TheScannersTasksReachTheJobRegistry)
{
    km_vulnerability_detection_module(parseJson("{}").get());
    // Has to come before main, which loads the scanner library from below this directory.
    km_set_library_dir(KELTO_RECORDING_LIBRARY_HOME);
    km_module_node_t* node = km_find_module("flaw_scanner");
    testing::internal::CaptureStderr();
    node->context->main(node->data);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("kelto-manager-stationd:vulnerability-scanner"));

    // The callback the library got is the host's: drive it through the library.
    void* library = dlopen(KELTO_RECORDING_LIBRARY_HOME "/lib/libflaw_scanner.so", RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD gives a handle only for a library that is already loaded. A non-null result
    // therefore shows that main loaded it, and the symbol found below belongs to the instance that
    // holds the host's callback.
    ASSERT_NE(library, nullptr);
    const auto createTask = reinterpret_cast<decltype(&flaw_scanner_control_create_task)>(
        dlsym(library, "flaw_scanner_control_create_task"));
    ASSERT_NE(createTask, nullptr);
    const std::string socket = (m_dir / TASK_HTTP_SOCK).string();
    struct Case
    {
        int status;
        const char* body;
        int result;
    };
    // The result follows the answer's body: created gives 0, coalesced 1, queue_full 2 and
    // anything unusable 3. Two rows share status 200 but give 1 and 3, so the status alone does
    // not decide.
    const Case cases[] = {
        {201, R"({"result":"created","task_id":"mt:scan:1"})", 0},
        {200, R"({"result":"coalesced","task_id":"mt:scan:0"})", 1},
        {503, R"({"result":"queue_full","error":"queue_full"})", 2},
        {200, R"({"error":"what"})", 3},
    };
    for (const auto& c : cases)
    {
        // Built anew for each case and destroyed at the end of the round, which frees the socket
        // path for the next server.
        CannedServer server(socket, reply(c.status, c.body));
        EXPECT_EQ(createTask("vd_scan", "007", R"({"full":true})"), c.result) << c.body;
        const auto requests = server.requests();
        // Exactly one request per call, so even the 503 answer is not retried.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_THAT(requests[0], ContainsRegex(R"("task_id":"[0-9a-f]{64}","task_type":"vd_scan")"));
        EXPECT_THAT(requests[0], HasSubstr(R"("agent_id":"007")"));
        EXPECT_THAT(requests[0], Not(HasSubstr("next_attempt_at")));
    }
    {
        CannedServer server(socket, reply(200, R"({"result":"collided","task_id":"x"})"));
        testing::internal::CaptureStderr();
        // A null agent id is accepted: the collision message shows that the request was sent and
        // answered. The result is the same 3 as for other unusable answers, and the log tells them
        // apart.
        EXPECT_EQ(createTask("vd_scan", nullptr, "{}"), 3);
        EXPECT_THAT(testing::internal::GetCapturedStderr(),
                    HasSubstr("A 'vd_scan' task id collided, which should be impossible for a randomly derived id."));
    }
    // The last server went away with its block, so nothing listens on the socket now.
    EXPECT_EQ(createTask("vd_scan", "007", "{}"), 3) << "no job registry";
    EXPECT_EQ(km_flaw_scanner_create_task(nullptr, "007", "{}"), 3);
    EXPECT_EQ(km_flaw_scanner_create_task("vd_scan", "007", nullptr), 3);

    testing::internal::CaptureStderr();
    node->context->stop(node->data);
    const std::string stopped = testing::internal::GetCapturedStderr();
    EXPECT_THAT(stopped, HasSubstr("Module finished."));
    EXPECT_THAT(stopped, Not(HasSubstr("Unable to stop flaw_scanner module.")));
    // The value -1 lies outside the 0 to 3 that the host's callback returned above, which shows
    // that the library answered without calling the host.
    EXPECT_EQ(createTask("vd_scan", "007", "{}"), -1) << "a stopped scanner keeps no callback";
    // Closed only after the last call through createTask, so the function pointer stays valid even
    // if stopping the module drops the host's own handle.
    dlclose(library);
}
} // namespace
