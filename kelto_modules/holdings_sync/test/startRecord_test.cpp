// Test of the start record's layout against the offsets the host writes.
#include <holdings_sync/holdingsSync.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace
{

// The host writes the record from its own table of offsets; read back what it wrote.
TEST(StartRecord, HostOffsetsReadBackThroughTheRecord)
{
    unsigned char raw[960] = {};
    const auto put32 = [&](std::size_t at, int32_t v) { std::memcpy(raw + at, &v, sizeof v); };
    const auto put64 = [&](std::size_t at, int64_t v) { std::memcpy(raw + at, &v, sizeof v); };
    std::memcpy(raw, "undefined", 10);
    std::memcpy(raw + 256, "/tmp/s.sock", 12);
    put32(768, 0600);
    put64(824, -1);
    put64(840, 1048576);
    put64(896, 67108864);
    put32(904, 100);
    put32(952, 4096);
    raw[956] = 1;

    holdings_sync_config_t record;
    std::memcpy(&record, raw, sizeof record);
    EXPECT_STREQ(record.cluster_name, "undefined");
    EXPECT_STREQ(record.socket_path, "/tmp/s.sock");
    EXPECT_EQ(record.socket_mode, 0600);
    EXPECT_EQ(record.max_inflight_bytes, -1);
    EXPECT_EQ(record.sync_queue_bytes, 1048576);
    EXPECT_EQ(record.indexer_async_max_queue_bytes, 67108864);
    EXPECT_EQ(record.session_query_batch_size, 100);
    EXPECT_EQ(record.indexer_config, nullptr);
    EXPECT_EQ(record.indexer_sync_connector_max_bulk_size, 4096);
    EXPECT_TRUE(record.vd_configured_enabled);
}

} // namespace
