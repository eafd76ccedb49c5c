// Tests of DownstreamConfig from the module record: fallbacks, units, cgroup threads.
#include <cstring>

#include <gtest/gtest.h>

#include "portald/downstream/downstreamConfig.hpp"
#include "portald/http_server/httpServerConfig.hpp"

namespace
{
using portald::downstream::buildDownstreamConfig;

// Checks how buildDownstreamConfig turns a module record into a config, starting from a record
// zeroed byte for byte so that a test sets just the fields it is about. A zero timeout, thread
// count or body size counts as unset and takes a fallback, while set timeouts go in as seconds and
// come out as milliseconds. The second argument supplies the thread counts the record leaves at
// zero.
portald_module_config_t emptyRecord()
{
    portald_module_config_t record;
    std::memset(&record, 0, sizeof(record));
    return record;
}

TEST(DownstreamConfigTest, UnsetFieldsTakeTheirFallbacks)
{
    auto record = emptyRecord();
    // Zero is a valid setting here, kept as 0 in the next test, so the zeroed record would not
    // reach the fallback of 20; a negative value does.
    record.downstream_stateful_retry_after = -1;
    const auto c = buildDownstreamConfig(record, 3);
    EXPECT_EQ(c.engineSocketPath, "queue/sockets/engine-ingest-http.sock");
    EXPECT_EQ(c.inventorySyncSocketPath, "queue/sockets/inventory-sync-http.sock");
    EXPECT_EQ(c.connectTimeoutMs, 2000);
    EXPECT_EQ(c.writeTimeoutMs, 5000);
    EXPECT_EQ(c.responseTimeoutMs, 5000);
    EXPECT_EQ(c.statefulResponseTimeoutMs, 20000);
    EXPECT_EQ(c.statefulRetryAfterSeconds, 20);
    EXPECT_EQ(c.ioThreads, 3U);
    EXPECT_EQ(c.postProcessThreads, 3U);
    EXPECT_EQ(c.maxResponseBodyBytes, 10485760U);
}

TEST(DownstreamConfigTest, SetFieldsAreTakenInTheirUnits)
{
    auto record = emptyRecord();
    record.downstream_connect_timeout = 1;
    record.downstream_write_timeout = 300;
    record.downstream_response_timeout = 7;
    record.downstream_stateful_response_timeout = 3600;
    record.downstream_stateful_retry_after = 0;
    record.downstream_io_threads = 5;
    record.downstream_post_process_threads = 6;
    record.downstream_max_response_body_size = 1 << 20;
    // The 8 differs from the 5 and 6 set above, so a count taken from the argument instead of the
    // record would show.
    const auto c = buildDownstreamConfig(record, 8);
    EXPECT_EQ(c.connectTimeoutMs, 1000);
    EXPECT_EQ(c.writeTimeoutMs, 300000);
    EXPECT_EQ(c.responseTimeoutMs, 7000);
    EXPECT_EQ(c.statefulResponseTimeoutMs, 3600000);
    EXPECT_EQ(c.statefulRetryAfterSeconds, 0);
    EXPECT_EQ(c.ioThreads, 5U);
    EXPECT_EQ(c.postProcessThreads, 6U);
    EXPECT_EQ(c.maxResponseBodyBytes, 1U << 20);
}

TEST(DownstreamConfigTest, AutomaticThreadsFollowTheCgroupLimit)
{
    // Eight processors under a limit of 2 must give 2, and both pools take that number.
    const auto c = buildDownstreamConfig(emptyRecord(), portald::http::effectiveCpuCount(8, 2));
    EXPECT_EQ(c.ioThreads, 2U);
    EXPECT_EQ(c.postProcessThreads, 2U);
}

} // namespace
