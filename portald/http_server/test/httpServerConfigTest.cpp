// Tests of HttpServerConfig from the module record: fallbacks, the descriptor-bound
// connection cap, replaced values, handshake and verification tables, CPU counts.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "portald/http_server/httpServerConfig.hpp"

using namespace portald::http;

namespace
{
// Gives each test a record in which every number is 0 and every string is empty, so a test sets
// just the fields it is about and all others take their fallback.
portald_module_config_t zeroRecord()
{
    portald_module_config_t record;
    // The local record starts with indeterminate contents; without this fill, leftover stack bytes
    // would be read as settings.
    std::memset(&record, 0, sizeof(record));
    return record;
}
} // namespace

TEST(HttpServerConfig, RecordOfZerosBuildsEveryFallback)
{
    // The second argument is the CPU count. With no thread counts in the record, 3 CPUs give the 3
    // I/O threads, 6 workers and 3 accepts expected below.
    const auto c = buildHttpServerConfig(zeroRecord(), 3);
    EXPECT_EQ(c.bindAddress, "0.0.0.0");
    EXPECT_EQ(c.port, 1517);
    EXPECT_EQ(c.globalPrefix, "");
    EXPECT_EQ(c.certificatePath, "/etc/kelto-manager/certs/portald.pem");
    EXPECT_EQ(c.privateKeyPath, "/etc/kelto-manager/certs/portald-key.pem");
    EXPECT_EQ(c.caPath, "/etc/kelto-manager/certs/root-ca.pem");
    EXPECT_EQ(c.caCertificatePath, "/etc/kelto-manager/certs/root-ca.pem");
    EXPECT_EQ(c.caRecordPath, "var/run/portald-ca-bundle/record.json");
    EXPECT_EQ(c.ciphersuites, "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256");
    EXPECT_EQ(c.groups, "");
    EXPECT_EQ(c.verificationMode, VerificationMode::None);
    EXPECT_EQ(c.ioThreads, 3U);
    EXPECT_EQ(c.workerThreads, 6U);
    EXPECT_EQ(c.concurrentAccepts, 3U);
    EXPECT_EQ(c.maxBodySize, 10485760U);
    EXPECT_EQ(c.readTimeout, 10U);
    EXPECT_EQ(c.writeTimeout, 10U);
    // The request limit of 30 and the write limit of 10 add up to the drain limit of 40 checked
    // next.
    EXPECT_EQ(c.requestTimeout, 30U);
    // No owed answer outlasts both: a stop waits for them that long at most.
    EXPECT_EQ(c.drainTimeout, 40U);
    EXPECT_EQ(c.maxUrlSize, 2048U);
    EXPECT_EQ(c.maxHeaderNameSize, 256U);
    EXPECT_EQ(c.maxHeaderValueSize, 8192U);
    EXPECT_EQ(c.maxHeaderCount, 64U);
    EXPECT_EQ(c.maxPipelinedRequests, 4U);
    EXPECT_EQ(c.bufferSize, 8192U);
    EXPECT_EQ(c.streamChunkSize, 65536U);
    EXPECT_EQ(c.maxInflightBytes, 268435456U);
    // The expected cap is computed from the soft limit of the running test process, so it holds on
    // any machine; fixed numbers for the formula are in the next test.
    rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    EXPECT_EQ(c.maxParallelConnections,
              static_cast<uint64_t>(portald_default_parallel_connections(static_cast<long long>(limit.rlim_cur))));
    // A cap of 0 is a legal setting, yet the zeroed record gives 32, because its
    // max_handshakes_per_source_set flag is 0 as well.
    EXPECT_EQ(c.maxHandshakesPerSource, 32U);
    EXPECT_EQ(c.certificateCheckInterval, 86400U);
    EXPECT_EQ(c.caRefreshInterval, 60U);
}

TEST(HttpServerConfig, ConnectionCapFollowsTheDescriptorLimit)
{
    // From 256 descriptors up the values are three quarters less 128: 1024 gives 768 - 128 = 640.
    // Below that they are a quarter, so 100 gives 25, but at least 1. A limit of 0 gives 256, and
    // 1048576 stops at the ceiling of 65536.
    const std::pair<long long, int32_t> cases[] = {{0, 256},       {1, 1},         {3, 1},          {100, 25},
                                                   {256, 64},      {400, 172},     {1024, 640},     {20000, 14872},
                                                   {65536, 49024}, {1048576, 65536}};
    for (const auto& [descriptors, connections] : cases)
    {
        EXPECT_EQ(portald_default_parallel_connections(descriptors), connections) << descriptors;
    }
    // At any limit the daemon keeps three quarters of its descriptors, or a quarter and 128, for its own
    // sockets and files, and a higher limit never gives fewer connections.
    int32_t previous = 1;
    // Starts at 1 because a limit of 0 gives 256, which would break the rising order. At 70000 the
    // result is 52372, so the ceiling is covered by the table above and not by this sweep.
    for (long long descriptors = 1; descriptors <= 70000; ++descriptors)
    {
        const int32_t connections = portald_default_parallel_connections(descriptors);
        // ASSERT ends the test at the first bad limit; EXPECT could print tens of thousands of
        // failures.
        ASSERT_GE(connections, previous) << descriptors;
        // At 1024 descriptors 384 are left, the smaller of 768 and 384; at 100 it is 75, the
        // smaller of 75 and 153.
        ASSERT_GE(descriptors - connections, std::min(descriptors * 3 / 4, descriptors / 4 + 128)) << descriptors;
        previous = connections;
    }
}

TEST(HttpServerConfig, RecordValuesAndTheirReplacements)
{
    auto r = zeroRecord();
    std::strcpy(r.bind_addr, "::");
    std::strcpy(r.global_prefix, "agents/");
    std::strcpy(r.groups, "X25519");
    // A negative port and a zero body size both count as not set and are replaced by the defaults.
    r.https_port = -4;
    r.max_body_size = 0;
    r.http_io_threads = 5;
    // Small but positive, so it is kept as it is and not raised to the default of 8192.
    r.http_buffer_size = 100;
    r.dual_stack = 1;
    const auto c = buildHttpServerConfig(r, 1);
    EXPECT_EQ(c.bindAddress, "::");
    // The prefix is carried over as written; adding the leading slash and dropping the trailing
    // one is the work of normalizeGlobalPrefix().
    EXPECT_EQ(c.globalPrefix, "agents/");
    EXPECT_EQ(c.groups, "X25519");
    EXPECT_EQ(c.port, 1517);
    EXPECT_EQ(c.maxBodySize, 10485760U);
    EXPECT_EQ(c.ioThreads, 5U);
    // The worker count follows the CPU count of 1, not the 5 I/O threads set in the record.
    EXPECT_EQ(c.workerThreads, 2U);
    EXPECT_EQ(c.concurrentAccepts, 2U);
    EXPECT_EQ(c.bufferSize, 100U);
    EXPECT_EQ(c.dualStack, 1U);
    EXPECT_EQ(c.idleTimeout, 75U);

    // The idle limit never falls below the read limit.
    r.http_read_timeout = 90;
    // 60 is below the read limit of 90, so the result is raised to 90; the 120 set further down is
    // above it and stays.
    r.http_idle_timeout = 60;
    EXPECT_EQ(buildHttpServerConfig(r, 1).idleTimeout, 90U);
    r.http_idle_timeout = 120;
    EXPECT_EQ(buildHttpServerConfig(r, 1).idleTimeout, 120U);
}

TEST(HttpServerConfig, HandshakeCapAndVerificationModeTables)
{
    // The set flag tells an explicit 0, which is kept, from a field nobody filled in, which
    // becomes 32.
    struct Cap
    {
        int32_t set;
        int32_t value;
        uint64_t expected;
    };
    // A negative value falls back to 32 even when marked as set, and a value of 5 without the flag
    // is ignored.
    for (const auto& c : {Cap {1, 0, 0}, Cap {1, -1, 32}, Cap {0, 5, 32}, Cap {1, 7, 7}})
    {
        auto r = zeroRecord();
        r.max_handshakes_per_source_set = c.set;
        r.max_handshakes_per_source = c.value;
        EXPECT_EQ(buildHttpServerConfig(r, 1).maxHandshakesPerSource, c.expected) << c.set << " " << c.value;
    }
    struct Mode
    {
        int32_t value;
        VerificationMode expected;
    };
    // Values outside the known range, here 3 and -7, select Certificate and not None, so an
    // unknown number does not turn verification off; only -1 and 0 do.
    for (const auto& m : {Mode {-1, VerificationMode::None},
                          Mode {0, VerificationMode::None},
                          Mode {1, VerificationMode::Certificate},
                          Mode {2, VerificationMode::Full},
                          Mode {3, VerificationMode::Certificate},
                          Mode {-7, VerificationMode::Certificate}})
    {
        auto r = zeroRecord();
        r.verification_mode = m.value;
        EXPECT_EQ(buildHttpServerConfig(r, 1).verificationMode, m.expected) << m.value;
    }
}

TEST(HttpServerConfig, EffectiveCpuCountTakesTheSmallerLimit)
{
    // A 0 in the second place means no limit, so (8, 0) gives 8, and the result is never below 1,
    // even for (0, 0).
    EXPECT_EQ(effectiveCpuCount(8, 3), 3U);
    EXPECT_EQ(effectiveCpuCount(8, 0), 8U);
    EXPECT_EQ(effectiveCpuCount(0, 0), 1U);
    EXPECT_EQ(effectiveCpuCount(2, 16), 2U);
    // The call without arguments depends on the host, so only the lower bound can be checked.
    EXPECT_GE(effectiveCpuCount(), 1U);
}

TEST(HttpServerConfig, NormalizeGlobalPrefix)
{
    struct Case
    {
        std::string in;
        std::string out;
    };
    // Trailing slashes are dropped however many there are, so "///" ends up empty instead of
    // failing on its empty segments. A "." segment is kept, not resolved.
    for (const auto& c : {Case {"", ""},
                          Case {"///", ""},
                          Case {"agents", "/agents"},
                          Case {"/agents/", "/agents"},
                          Case {"/agents//", "/agents"},
                          Case {"/a/./b", "/a/./b"}})
    {
        EXPECT_EQ(normalizeGlobalPrefix(c.in), c.out) << c.in;
    }
    // Doubled slashes at the front or in the middle are an error, unlike those at the end.
    for (const std::string bad : {"//agents", "/a//b"})
    {
        try
        {
            normalizeGlobalPrefix(bad);
            // Reached only when nothing was thrown. The try block is used because the message is
            // compared too, which EXPECT_THROW does not do.
            ADD_FAILURE() << bad;
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_EQ(std::string(e.what()),
                      "Invalid global endpoint prefix '" + bad + "': it contains an empty path segment ('//')");
        }
    }
    // The second value holds an accented letter as two UTF-8 bytes, both outside the allowed ASCII
    // set.
    for (const std::string bad : {"/a b", "/caf\xc3\xa9"})
    {
        try
        {
            normalizeGlobalPrefix(bad);
            ADD_FAILURE() << bad;
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_EQ(std::string(e.what()),
                      "Invalid global endpoint prefix '" + bad
                          + "': allowed characters are A-Z, a-z, 0-9, '.', '_', '~', '-' and '/'");
        }
    }
}
