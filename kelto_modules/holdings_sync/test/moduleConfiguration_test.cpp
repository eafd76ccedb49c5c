// Tests of the module's configuration from start records: server settings, CPU sizing
// and the cluster identity.
#include <holdings_sync/clusterIdentity.hpp>
#include <holdings_sync/cpuSizing.hpp>
#include <holdings_sync/indexerConfig.hpp>
#include <holdings_sync/serverConfig.hpp>

#include <gtest/gtest.h>

#include <cstring>

namespace
{

holdings_sync_config_t zeroRecord()
{
    holdings_sync_config_t record;
    std::memset(&record, 0, sizeof record);
    return record;
}

TEST(ServerConfig, ZeroRecordGivesTheModuleDefaults)
{
    const auto server = invsync::buildServerConfig(zeroRecord(), 6);
    EXPECT_EQ(server.socketPath, "queue/sockets/inventory-sync-http.sock");
    EXPECT_EQ(server.socketMode, 0660u);
    EXPECT_EQ(server.ioThreads, 6u);
    EXPECT_EQ(server.concurrentAccepts, 2u);
    EXPECT_EQ(server.bufferSize, 8192u);
    EXPECT_EQ(server.maxBodySize, kelto::uds_http::UNSET);
    EXPECT_EQ(server.maxUrlSize, 2048u);
    EXPECT_EQ(server.maxHeaderNameSize, 256u);
    EXPECT_EQ(server.maxHeaderValueSize, 8192u);
    EXPECT_EQ(server.maxHeaderCount, 32u);
    EXPECT_EQ(server.headerTimeout, 10u);
    EXPECT_EQ(server.bodyTimeout, 30u);
    EXPECT_EQ(server.responseTimeout, 300u);
    EXPECT_EQ(server.writeTimeout, 10u);
    EXPECT_EQ(server.drainTimeout, 2u);
    EXPECT_EQ(server.maxConnections, 1024u);
    EXPECT_EQ(server.reservedControlConnections, 64u);
    EXPECT_EQ(server.controlClass.maxBodyBytes, 65536u);
    EXPECT_EQ(server.controlClass.maxSessions, 256u);
    EXPECT_EQ(server.maxInflightBytes, 268435456u);
    EXPECT_EQ(server.logTag, "kelto-manager-stationd:inventory-sync-server:server");
    EXPECT_EQ(server.serverName, "inventory sync");
    EXPECT_EQ(server.budgetOptionName, "holdings_sync_max_inflight_bytes");
    EXPECT_EQ(server.connectionsOptionName, "holdings_sync_max_parallel_connections");
}

TEST(ServerConfig, SetFieldsPassAndNegativeOnesKeepDefaults)
{
    auto record = zeroRecord();
    std::strcpy(record.socket_path, "/tmp/x.sock");
    record.socket_mode = 0600;
    record.io_threads = 3;
    record.max_body_size = 1000;
    record.max_header_count = 7;
    record.header_timeout = -5;
    record.max_parallel_connections = 50;
    record.control_max_sessions = 9;
    const auto server = invsync::buildServerConfig(record, 8);
    EXPECT_EQ(server.socketPath, "/tmp/x.sock");
    EXPECT_EQ(server.socketMode, 0600u);
    EXPECT_EQ(server.ioThreads, 3u);
    EXPECT_EQ(server.maxBodySize, 1000u);
    EXPECT_EQ(server.maxHeaderCount, 7u);
    EXPECT_EQ(server.headerTimeout, 10u);
    EXPECT_EQ(server.maxConnections, 50u);
    EXPECT_EQ(server.controlClass.maxSessions, 9u);
}

TEST(ServerConfig, InflightBudgetRules)
{
    const struct
    {
        int64_t field;
        uint64_t budget;
    } cases[] = {{0, 268435456u}, {-1, 18446744073709551614u}, {1000, 1000u}};
    for (const auto& c : cases)
    {
        auto record = zeroRecord();
        record.max_inflight_bytes = c.field;
        EXPECT_EQ(invsync::buildServerConfig(record, 1).maxInflightBytes, c.budget) << c.field;
    }
}

TEST(ServerConfig, SocketPathIsReadWithinItsField)
{
    auto record = zeroRecord();
    std::memset(record.socket_path, 'a', sizeof record.socket_path);
    record.socket_mode = 0777; // the byte after the field must not join the path
    EXPECT_EQ(invsync::buildServerConfig(record, 1).socketPath, std::string(512, 'a'));
}

TEST(CpuSizing, AffinityLoweredToTheCgroupLimit)
{
    EXPECT_EQ(invsync::availableCpus(8, 3), 3u);
    EXPECT_EQ(invsync::availableCpus(8, 0), 8u);
    EXPECT_EQ(invsync::availableCpus(2, 5), 2u);
    EXPECT_EQ(invsync::availableCpus(0, 0), 1u);
    EXPECT_EQ(invsync::halfCpuCount(6), 3u);
    EXPECT_EQ(invsync::halfCpuCount(1), 1u);
    EXPECT_EQ(invsync::halfCpuCount(7), 3u);
    EXPECT_GE(invsync::availableCpus(), 1u);
}

TEST(ClusterIdentity, EveryByteOutsideWellFormedUtf8BecomesAQuestionMark)
{
    const struct
    {
        std::string name;
        std::string expected;
        bool replaced;
    } cases[] = {
        {"cluster-a", "cluster-a", false},
        {"a\xC3\x28" "b", "a?(b", true},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", false},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", false},
        {"\xC0\xAF", "??", true},             // overlong "/"
        {"\xE0\x80\xAF", "???", true},        // overlong, three bytes
        {"\xED\xA0\x80", "???", true},        // surrogate
        {"\xF4\x90\x80\x80", "????", true},   // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", "?????", true},
        {"ab\xE2\x82", "ab??", true},         // cut short at the end
        {"\x80x", "?x", true},
    };
    for (const auto& c : cases)
    {
        auto record = zeroRecord();
        std::memcpy(record.cluster_name, c.name.data(), c.name.size());
        const auto identity = invsync::common::buildClusterIdentity(record);
        EXPECT_EQ(identity.clusterName, c.expected) << c.name;
        EXPECT_EQ(identity.replacedBytes, c.replaced) << c.name;
    }
}

TEST(ClusterIdentity, NameFillingItsWholeFieldStopsAtTheField)
{
    auto record = zeroRecord();
    std::memset(record.cluster_name, 'c', sizeof record.cluster_name);
    std::strcpy(record.socket_path, "tail");
    EXPECT_EQ(invsync::common::buildClusterIdentity(record).clusterName, std::string(256, 'c'));
}

TEST(IndexerConfig, RecordTunablesLayOverTheSection)
{
    const nlohmann::json section = {{"hosts", {"https://a:9200"}}, {"max_retry_attempts", 9}, {"logger_threads", 4}};
    auto record = zeroRecord();
    record.indexer_sync_max_retry_attempts = 0;
    record.indexer_sync_max_retry_duration_seconds = -1;
    record.indexer_sync_flush_interval_seconds = 5;
    record.indexer_sync_connector_max_bulk_size = 4096;
    record.indexer_async_max_queue_bytes = 3'000'000'000;
    record.indexer_monitoring_interval_seconds = 7;

    const auto sync = invsync::indexer::buildSyncConnectorConfig(section, record);
    EXPECT_EQ(sync["max_retry_attempts"], 0);
    EXPECT_FALSE(sync.contains("max_retry_duration_seconds"));
    EXPECT_EQ(sync["flush_interval_seconds"], 0);
    EXPECT_EQ(sync["max_bulk_size"], 4096);
    EXPECT_EQ(sync["hosts"], section["hosts"]);

    const auto async = invsync::indexer::buildAsyncConnectorConfig(section, record);
    EXPECT_EQ(async["max_queue_bytes"].get<uint64_t>(), 3'000'000'000u);
    EXPECT_EQ(async["logger_threads"], 4);
    EXPECT_FALSE(async.contains("flush_interval_seconds"));

    record.indexer_sync_max_retry_attempts = -1;
    EXPECT_EQ(invsync::indexer::buildSyncConnectorConfig(section, record)["max_retry_attempts"], 9);
    EXPECT_EQ(invsync::indexer::buildSessionConfig(section, record)["monitoring_interval_seconds"], 7);
    EXPECT_THROW(invsync::indexer::buildSyncConnectorConfig(nlohmann::json::array(), record),
                 nlohmann::json::type_error);
}

TEST(IndexerConfig, SummaryNamesCountsAndPresenceOnly)
{
    const auto section = nlohmann::json::parse(
        R"({"hosts":["a","b"],"ssl":{"certificate_authorities":["/ca.pem"],"key":"","password":"secret"}})");
    EXPECT_EQ(invsync::indexer::indexerSummary(section),
              "Indexer configuration received: hosts=2, ssl.certificate_authorities=1, ssl.certificate=<unset>, "
              "ssl.key=<set>.");
    EXPECT_EQ(invsync::indexer::indexerSummary(nlohmann::json::object()),
              "Indexer configuration received: hosts=0, ssl.certificate_authorities=0, ssl.certificate=<unset>, "
              "ssl.key=<unset>.");
}

} // namespace
