// Tests of the inventory sync module's entry: options, ranges and start record bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cJSON.h>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <holdings_sync/holdingsSync.h>
#include <shared/validate_op.h>
#include <stationd/flawScannerModule.h>
#include <stationd/holdingsSyncModule.h>
#include <stationd/indexerConfig.h>
#include <stationd/moduleLibrary.h>

#include <testkit/tempHome.hpp>

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace
{
// Binary mode keeps the bytes of recorded structures unchanged. A file that cannot be opened
// yields an empty string, so the size checks of the callers fail before anything is copied.
std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// TearDown clears the module list and the stored indexer section, because both are process-wide
// and would reach the next test.
class HoldingsSync : public testkit::TempHomeTest
{
protected:
    void SetUp() override
    {
        testkit::TempHomeTest::SetUp();
        TEST_w_set_internal_options_path((m_dir / "internal_options.conf").c_str());
    }
    void TearDown() override
    {
        TEST_km_clear_modules();
        km_set_indexer_config(nullptr);
        testkit::TempHomeTest::TearDown();
    }
    // Replaces the whole file, so options from an earlier call do not carry over. The stream
    // closes before the return, and the next read sees the full text.
    void options(const std::string& text) { std::ofstream(m_dir / "internal_options.conf") << text; }
};

TEST_F(HoldingsSync, OptionsFillTheRecord)
{
    options("kelto_modules.holdings_sync_io_threads=4\n"
            "kelto_modules.holdings_sync_max_inflight_bytes=0\n"
            "kelto_modules.holdings_sync_session_query_batch_size=100\n"
            "kelto_modules.holdings_sync_indexer_sync_max_retry_attempts=0\n");
    testing::internal::CaptureStderr();
    // The returned node is not in the module list yet; appending it below hands it to the cleanup
    // in TearDown.
    km_module_node_t* node = km_holdings_sync_read();
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("The sync retry attempts bound is disabled (max_retry_attempts=0); retries are limited only "
                          "by max_retry_duration_seconds=15."));
    km_append_module(node);
    const holdings_sync_config_t* record = TEST_km_holdings_sync_record(node);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->io_threads, 4);
    // An explicit 0 is stored as -1, while an absent option is stored as 0, as the second read
    // shows. The record can thus tell "set to zero" from "not set".
    EXPECT_EQ(record->max_inflight_bytes, -1);
    EXPECT_EQ(record->session_query_batch_size, 100);
    // A default, as the file does not name it: 64 * 1024 * 1024 bytes.
    EXPECT_EQ(record->sync_queue_bytes, 67108864);
    EXPECT_EQ(record->vd_feed_retry_after_seconds, 10);
    EXPECT_EQ(record->max_sessions_per_agent, 2);
    EXPECT_EQ(record->indexer_async_logger_queue_size, 8);
    EXPECT_EQ(record->socket_path[0], '\0');

    options("");
    km_module_node_t* defaults = km_holdings_sync_read();
    EXPECT_EQ(TEST_km_holdings_sync_record(defaults)->max_inflight_bytes, 0);
    // This node was not appended, so clearing the list would not reach it.
    km_free_module(defaults);
}

TEST_F(HoldingsSync, OutOfRangeOptionsStopTheHost)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The first option takes 0 or 100 to 10000, so 50 falls in the gap. The second has no zero
    // form, and 0 itself is refused.
    const std::pair<std::string, std::string> cases[] = {
        {"kelto_modules.holdings_sync_session_query_batch_size=50\n",
         "(2302): Invalid definition for kelto_modules.holdings_sync_session_query_batch_size: '50'. Use 0 for the "
         "module default, or a value between 100 and 10000."},
        {"kelto_modules.holdings_sync_sync_queue_bytes=0\n",
         "(2302): Invalid definition for kelto_modules.holdings_sync_sync_queue_bytes: '0'."},
    };
    for (const auto& [text, message] : cases)
    {
        options(text);
        EXPECT_EXIT(km_holdings_sync_read(), testing::ExitedWithCode(1), HasSubstr(message)) << text;
    }
}

TEST_F(HoldingsSync, StartRecordBytesAndIndexer)
{
    options("kelto_modules.holdings_sync_io_threads=4\n");
    km_module_node_t* node = km_holdings_sync_read();
    km_append_module(node);
    km_set_library_dir(KELTO_RECORDING_LIBRARY_HOME);
    cJSON* indexer = cJSON_Parse(R"({"hosts":["https://127.0.0.1:9200"],"ssl":{}})");
    km_set_indexer_config(indexer);
    // Deleted before main runs, yet the recorded JSON is complete: the stored section does not
    // depend on the caller's tree.
    cJSON_Delete(indexer);
    node->context->main(node->data);

    const std::string bytes = slurp("recorded_holdings_sync.bin");
    // Guards the memcpy below and shows that the library received the structure in its full size.
    ASSERT_EQ(bytes.size(), sizeof(holdings_sync_config_t));
    holdings_sync_config_t seen {};
    memcpy(&seen, bytes.data(), sizeof seen);
    // No cluster configuration is loaded by this fixture, so the name falls back to "undefined".
    EXPECT_STREQ(seen.cluster_name, "undefined");
    EXPECT_EQ(seen.io_threads, 4);
    EXPECT_EQ(seen.sync_queue_bytes, 67108864);
    // False because no scanner node has been configured in this test.
    EXPECT_FALSE(seen.vd_configured_enabled);
    EXPECT_EQ(slurp("recorded_indexer.json"), R"({"hosts":["https://127.0.0.1:9200"],"ssl":{}})");

    // Without a stored indexer section the module gets an empty object, never NULL.
    km_set_indexer_config(nullptr);
    // Running main again on the same node overwrites the recorded files.
    node->context->main(node->data);
    EXPECT_EQ(slurp("recorded_indexer.json"), "{}");

    cJSON* dump = node->context->dump(node->data);
    const cJSON* section = cJSON_GetObjectItemCaseSensitive(dump, "holdings_sync");
    ASSERT_NE(section, nullptr);
    EXPECT_STREQ(section->child->string, "io_threads");
    // Fixed number of dumped options; it must change together with the dump.
    EXPECT_EQ(cJSON_GetArraySize(section), 34);
    cJSON_Delete(dump);
}

TEST_F(HoldingsSync, TheScannersConfigurationSetsVdConfiguredEnabled)
{
    // Read once, before there is a scanner section. The flag checked in the loop must therefore be
    // worked out when main runs, not when the options are read.
    km_append_module(km_holdings_sync_read());
    km_set_library_dir(KELTO_RECORDING_LIBRARY_HOME);
    // Both the string and the boolean form count. A section without the key means enabled,
    // matching the scanner's own default of "yes".
    const std::pair<const char*, bool> cases[] = {
        {R"({"enabled":"no"})", false}, {R"({"enabled":false})", false}, {R"({})", true},
        {R"({"enabled":"yes"})", true}, {R"({"enabled":true})", true},
    };
    for (const auto& [text, on] : cases)
    {
        cJSON* section = cJSON_Parse(text);
        // Refreshes the scanner's single node, so each round replaces the previous setting.
        km_vulnerability_detection_module(section);
        cJSON_Delete(section);
        const km_module_node_t* node = km_find_module("holdings_sync");
        node->context->main(node->data);
        holdings_sync_config_t seen {};
        const std::string bytes = slurp("recorded_holdings_sync.bin");
        ASSERT_EQ(bytes.size(), sizeof seen);
        memcpy(&seen, bytes.data(), sizeof seen);
        EXPECT_EQ(seen.vd_configured_enabled, on) << text;
    }
}
} // namespace
