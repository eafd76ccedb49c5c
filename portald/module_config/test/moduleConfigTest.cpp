// Tests of the module record's layout: fields written at raw offsets read back, null copy.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include <portald/module_config/portald_module_config.h>

namespace
{
// Each call names T because T sets how many bytes are written: a plain 10'485'761 would be deduced
// as an int and fill four bytes instead of eight. memcpy lets the value land at any offset,
// aligned or not. Nothing checks that offset plus sizeof(T) stays inside raw; the caller must see
// to it.
template<typename T>
void put(std::vector<unsigned char>& raw, std::size_t offset, T value)
{
    std::memcpy(raw.data() + offset, &value, sizeof(value));
}

void putText(std::vector<unsigned char>& raw, std::size_t offset, const char* text)
{
    // The extra byte is the terminator, so "cluster-a" at offset 5 fills the ten bytes 5 to 14.
    // EXPECT_STREQ later relies on it to find the end of the text.
    std::memcpy(raw.data() + offset, text, std::strlen(text) + 1);
}
} // namespace

// The daemon and the module only agree when every field sits where the other side writes it.
TEST(ModuleConfigRecord, FieldsWrittenAtRawOffsetsReadBack)
{
    // The last field starts at 7764 and takes four bytes, which gives 7768, also a multiple of
    // eight as a record with 64-bit members needs. The zero fill gives padding and the tails of
    // the texts a known value.
    std::vector<unsigned char> raw(7768, 0);
    put<int32_t>(raw, 0, 1517);
    put<bool>(raw, 4, true);
    putText(raw, 5, "cluster-a");
    // The text offsets carry the array sizes: 5 to 261 leaves 256 bytes for the cluster name, 261
    // to 773 leaves 512 for the certificate path.
    putText(raw, 261, "/c/cert.pem");
    putText(raw, 773, "/c/key.pem");
    // A key path of 512 bytes from 773 on would end at 1285; a four-byte integer goes to the next
    // multiple of four, 1288.
    put<int32_t>(raw, 1288, 3);
    put<int32_t>(raw, 1292, 7);
    put<int64_t>(raw, 1296, 10'485'761);
    put<int32_t>(raw, 1304, 11);
    put<int32_t>(raw, 1308, 12);
    put<int32_t>(raw, 1312, 31);
    put<int32_t>(raw, 1316, 2049);
    put<int32_t>(raw, 1320, 257);
    put<int32_t>(raw, 1324, 8193);
    put<int32_t>(raw, 1328, 65);
    put<int32_t>(raw, 1332, 5);
    put<int32_t>(raw, 1336, 9);
    put<int32_t>(raw, 1340, 8194);
    put<int32_t>(raw, 1344, 65537);
    put<bool>(raw, 1348, true);
    // The flag at 1348 takes one byte, and an eight-byte value needs a multiple of eight, so 1349
    // to 1351 are padding. The same rule leaves four-byte gaps before 1384, 1424 and 1448.
    put<int64_t>(raw, 1352, 268'435'457);
    put<int32_t>(raw, 1360, 257);
    put<int32_t>(raw, 1364, 33);
    put<int32_t>(raw, 1368, 1);
    put<int32_t>(raw, 1372, 129);
    put<int32_t>(raw, 1376, 6);
    put<int64_t>(raw, 1384, 1'073'741'824);
    put<int32_t>(raw, 1392, 2);
    put<int32_t>(raw, 1396, 5);
    put<int32_t>(raw, 1400, 6);
    put<int32_t>(raw, 1404, 20);
    put<int32_t>(raw, 1408, 0);
    put<int32_t>(raw, 1412, 4);
    put<int32_t>(raw, 1416, 8);
    put<int64_t>(raw, 1424, 67'108'864);
    put<int32_t>(raw, 1432, 120);
    put<int32_t>(raw, 1436, 15);
    put<int32_t>(raw, 1440, 1);
    put<int64_t>(raw, 1448, 5'242'881);
    put<int64_t>(raw, 1456, 33'554'433);
    put<int32_t>(raw, 1464, 10);
    putText(raw, 1468, "::");
    putText(raw, 1724, "/api");
    putText(raw, 1980, "/c/ca.pem");
    putText(raw, 2492, "/c/root-ca.pem");
    putText(raw, 3004, "TLS_AES_128_GCM_SHA256");
    putText(raw, 3260, "X25519");
    put<int32_t>(raw, 3516, 2);
    put<uint32_t>(raw, 3520, 1);
    put<int32_t>(raw, 3524, 1);
    // A negative value shows that the sign survives the trip, which an unsigned field would not
    // keep in the same way.
    put<int32_t>(raw, 3528, -1);
    put<int32_t>(raw, 3532, 0);
    putText(raw, 3536, "v5.0.0");
    put<bool>(raw, 3600, true);
    // A text needs no alignment, so it follows the one-byte flag directly at the odd offset 3601.
    // The next integer, at 7700, bounds its array to at most 4099 bytes, padding included.
    putText(raw, 3601, R"({"sca":{"checks":1}})");
    put<int32_t>(raw, 7700, 1);
    put<int32_t>(raw, 7704, 4);
    put<int32_t>(raw, 7708, 5000);
    put<int32_t>(raw, 7712, 10000);
    put<int32_t>(raw, 7716, 64);
    put<int32_t>(raw, 7720, 2000);
    put<int32_t>(raw, 7724, 100);
    put<int32_t>(raw, 7728, 60);
    put<int32_t>(raw, 7732, 300);
    put<int32_t>(raw, 7736, 1);
    put<bool>(raw, 7740, true);
    // The four flags sit in consecutive bytes. False between two trues catches a shift: read one
    // byte early or late, this flag would come out true.
    put<bool>(raw, 7741, false);
    put<bool>(raw, 7742, true);
    put<bool>(raw, 7743, true);
    put<int32_t>(raw, 7744, 3600);
    put<int32_t>(raw, 7748, 2000);
    put<int32_t>(raw, 7752, 120000);
    put<int32_t>(raw, 7756, 65536);
    put<int32_t>(raw, 7760, 32);
    put<int32_t>(raw, 7764, 76);

    portald_module_config_t config;
    // The cast presents the bytes as the other side's record, so raw must be at least as long as
    // the struct. The vector's heap storage is aligned well enough for the 64-bit members.
    portald_module_config_copy(reinterpret_cast<const portald_module_config_t*>(raw.data()), &config);

    // EXPECT rather than ASSERT lets the test go on after a mismatch, so one run lists the fields
    // that moved. A member inserted in the middle typically shows up as a row of failures from
    // that point on.
    EXPECT_EQ(config.https_port, 1517);
    EXPECT_TRUE(config.cluster_worker);
    EXPECT_STREQ(config.cluster_name, "cluster-a");
    EXPECT_STREQ(config.certificate, "/c/cert.pem");
    EXPECT_STREQ(config.key, "/c/key.pem");
    EXPECT_EQ(config.http_io_threads, 3);
    EXPECT_EQ(config.http_worker_threads, 7);
    EXPECT_EQ(config.max_body_size, 10'485'761);
    EXPECT_EQ(config.http_read_timeout, 11);
    EXPECT_EQ(config.http_write_timeout, 12);
    EXPECT_EQ(config.http_request_timeout, 31);
    EXPECT_EQ(config.http_max_url_size, 2049);
    EXPECT_EQ(config.http_max_header_name_size, 257);
    EXPECT_EQ(config.http_max_header_value_size, 8193);
    EXPECT_EQ(config.http_max_header_count, 65);
    EXPECT_EQ(config.http_max_pipelined_requests, 5);
    EXPECT_EQ(config.http_concurrent_accepts, 9);
    EXPECT_EQ(config.http_buffer_size, 8194);
    EXPECT_EQ(config.http_stream_chunk_size, 65537);
    EXPECT_TRUE(config.http_content_encoding_enabled);
    EXPECT_EQ(config.max_inflight_bytes, 268'435'457);
    EXPECT_EQ(config.max_parallel_connections, 257);
    EXPECT_EQ(config.max_handshakes_per_source, 33);
    EXPECT_EQ(config.max_handshakes_per_source_set, 1);
    EXPECT_EQ(config.max_deferred_requests, 129);
    EXPECT_EQ(config.max_requests_per_agent, 6);
    EXPECT_EQ(config.max_inflight_bytes_per_agent, 1'073'741'824);
    EXPECT_EQ(config.downstream_connect_timeout, 2);
    EXPECT_EQ(config.downstream_write_timeout, 5);
    EXPECT_EQ(config.downstream_response_timeout, 6);
    EXPECT_EQ(config.downstream_stateful_response_timeout, 20);
    EXPECT_EQ(config.downstream_stateful_retry_after, 0);
    EXPECT_EQ(config.downstream_io_threads, 4);
    EXPECT_EQ(config.downstream_post_process_threads, 8);
    EXPECT_EQ(config.downstream_max_response_body_size, 67'108'864);
    EXPECT_EQ(config.jwt_max_age, 120);
    EXPECT_EQ(config.jwt_clock_skew, 15);
    EXPECT_EQ(config.jwt_clock_skew_set, 1);
    EXPECT_EQ(config.auth_max_body_size, 5'242'881);
    EXPECT_EQ(config.auth_max_decoded_body_size, 33'554'433);
    EXPECT_EQ(config.keyupdate_interval, 10);
    EXPECT_STREQ(config.bind_addr, "::");
    EXPECT_STREQ(config.global_prefix, "/api");
    EXPECT_STREQ(config.ca, "/c/ca.pem");
    EXPECT_STREQ(config.ca_certificate, "/c/root-ca.pem");
    EXPECT_STREQ(config.ciphers, "TLS_AES_128_GCM_SHA256");
    EXPECT_STREQ(config.groups, "X25519");
    EXPECT_EQ(config.verification_mode, 2);
    EXPECT_EQ(config.dual_stack, 1U);
    EXPECT_EQ(config.rate_limits_set, 1);
    EXPECT_EQ(config.enroll_rate_limit, -1);
    EXPECT_EQ(config.cacerts_rate_limit, 0);
    EXPECT_STREQ(config.manager_version, "v5.0.0");
    EXPECT_TRUE(config.allow_higher_versions);
    EXPECT_STREQ(config.agent_limits, R"({"sca":{"checks":1}})");
    EXPECT_EQ(config.control_groups_refresh_interval, 1);
    EXPECT_EQ(config.control_kdb_request_connections, 4);
    EXPECT_EQ(config.control_kdb_roundtrip_deadline, 5000);
    EXPECT_EQ(config.control_kdb_max_queue_size, 10000);
    EXPECT_EQ(config.control_tm_concurrency, 64);
    EXPECT_EQ(config.control_tm_deadline, 2000);
    EXPECT_EQ(config.control_tm_max_queue_size, 100);
    EXPECT_EQ(config.control_keepalive_throttle, 60);
    EXPECT_EQ(config.vd_scan_read_timeout, 300);
    EXPECT_EQ(config.vd_scan_write_timeout, 1);
    EXPECT_TRUE(config.https_enrollment_enabled);
    EXPECT_FALSE(config.enroll_use_password);
    EXPECT_TRUE(config.enroll_use_source_ip);
    EXPECT_TRUE(config.enroll_allow_higher_versions);
    EXPECT_EQ(config.enroll_password_refresh_interval, 3600);
    EXPECT_EQ(config.enrolld_connect_timeout, 2000);
    EXPECT_EQ(config.enrolld_response_timeout, 120000);
    EXPECT_EQ(config.enrolld_max_queue_size, 65536);
    EXPECT_EQ(config.enrolld_worker_threads, 32);
    EXPECT_EQ(config.http_idle_timeout, 76);
}

TEST(ModuleConfigRecord, NullCopiesAsAllZeros)
{
    portald_module_config_t config;
    // The pattern is not zero, so a byte the copy leaves untouched is found below. Without it,
    // stack memory that happened to be zero could let the test pass.
    std::memset(&config, 0xA5, sizeof(config));
    portald_module_config_copy(nullptr, &config);
    // Looking at raw bytes instead of members also covers the padding, which a member-by-member
    // clearing need not reach.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&config);
    for (std::size_t i = 0; i < sizeof(config); ++i)
    {
        // ASSERT ends the test at the first wrong byte; otherwise a copy that did nothing would
        // print one failure for each byte of the record.
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
    }
}
