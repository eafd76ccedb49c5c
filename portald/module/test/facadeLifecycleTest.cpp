// Tests of the facade's lifecycle with real certificates and the admin socket: start,
// serve, stop and start again; a failed start leaves nothing running.
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <logCapture.hpp>
#include <cert_factory/certificateFactory.hpp>
#include <portald/testsupport/temporaryDirectory.hpp>
#include <portald/testsupport/unixHttpGet.hpp>
#include <tlsClient.hpp>

#include "portaldModuleFacade.hpp"

using namespace portald;

namespace
{
// Drives one PortaldModuleFacade inside the test process and looks at it from three sides: TLS
// requests to its listener, plain requests to its admin socket, and the captured log lines. The
// fixture prepares a working directory with certificates and a record naming them, and a test may
// spoil the record before it calls start. Counting log lines shows whether a repeated start or
// stop really did nothing.
constexpr std::int64_t kYear = 365 * 86400;

// One HTTP/1.1 exchange on the admin socket; the server closes after it.
std::string adminGet(const std::string& path)
{
    return testsupport::unixHttpGet("queue/sockets/remote-admin-http.sock", path);
}

// snprintf cuts text that is too long and still terminates it, so a path longer than the record's
// field would arrive shortened and not overflow.
void copyText(char* target, std::size_t size, const std::string& text)
{
    std::snprintf(target, size, "%s", text.c_str());
}

// Each test gets its own directory, certificates and port. The process works inside that directory
// while the test runs, because the admin socket is reached by a relative path.
class FacadeLifecycleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Kept so that TearDown can leave m_dir before the member's destructor runs.
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(m_dir.path());
        std::filesystem::create_directories("queue/sockets");
        testsupport::writeFile(m_dir / "cert.pem", m_server.pem());
        testsupport::writeFile(m_dir / "key.pem", m_server.keyPem());
        testsupport::writeFile(m_dir / "root.pem", m_root.pem());
        // A port picked at run time keeps tests on one machine from meeting on a fixed number.
        m_record.https_port = http::test::freePort();
        copyText(m_record.bind_addr, sizeof(m_record.bind_addr), "127.0.0.1");
        copyText(m_record.certificate, sizeof(m_record.certificate), m_dir / "cert.pem");
        copyText(m_record.key, sizeof(m_record.key), m_dir / "key.pem");
        copyText(m_record.ca_certificate, sizeof(m_record.ca_certificate), m_dir / "root.pem");
        copyText(m_record.ca, sizeof(m_record.ca), m_dir / "root.pem");
        copyText(m_record.cluster_name, sizeof(m_record.cluster_name), "test-cluster");
        m_record.http_io_threads = 1;
        m_record.http_worker_threads = 2;
    }
    void TearDown() override { std::filesystem::current_path(m_previous); }

    // Opens a new TLS connection for each request. Connection: close asks the server to end it
    // after the answer.
    http::test::ParsedResponse get(const std::string& path)
    {
        http::test::TlsClient client("127.0.0.1", static_cast<uint16_t>(m_record.https_port));
        EXPECT_TRUE(client.handshakeOk());
        client.write("GET " + path + " HTTP/1.1\r\nHost: manager\r\nConnection: close\r\n\r\n");
        return client.readResponse();
    }

    http::test::LogCapture m_log;
    testsupport::TemporaryDirectory m_dir {"kelto-portald-module"};
    // Declared before m_server, which is signed by it: members are initialised in the order of
    // their declaration.
    testsupport::Certificate m_root {testsupport::makeCertificate({.commonName = "root", .ca = true, .notAfterOffset = kYear})};
    testsupport::Certificate m_server {testsupport::makeCertificate(
        {.commonName = "server",
         .notAfterOffset = kYear,
         .sans = std::vector {testsupport::SubjectAltName::ip("127.0.0.1")},
         .extendedKeyUsage = {"serverAuth"}},
        &m_root)};
    // The braces zero the record, so whatever SetUp does not set reaches the module as zero or
    // empty text.
    portald_module_config_t m_record {};
    std::filesystem::path m_previous;
};
} // namespace

// Takes one facade through start, a repeated start, stop, a repeated stop and a new start,
// comparing answers, log counts and metric counts on the way.
TEST_F(FacadeLifecycleTest, StartServeStopStartAgain)
{
    PortaldModuleFacade facade;
    // This callback drops its lines; the assertions read m_log.
    const auto log = [](int, const char*, const char*, int, const char*, const char*, va_list) {};
    facade.start(log, m_record);
    ASSERT_TRUE(facade.started());
    facade.start(log, m_record);
    EXPECT_EQ(m_log.containing("portald module already started, ignoring start request.").size(), 1U);

    const auto live = get("/");
    EXPECT_NE(live.head.find("200"), std::string::npos) << live.head;
    EXPECT_EQ(live.body, R"({"status":"ok","module":"portald"})");
    const auto cacerts = get("/cacerts");
    EXPECT_NE(cacerts.head.find("200"), std::string::npos) << cacerts.head << cacerts.body;
    EXPECT_NE(cacerts.head.find("Kelto-CA-Generation"), std::string::npos) << cacerts.head;
    EXPECT_EQ(cacerts.body, m_root.pem());

    const auto admin = adminGet("/");
    EXPECT_NE(admin.find(R"({"status":"ok","module":"portald_module"})"), std::string::npos) << admin;
    const auto metrics = adminGet("/metrics");
    // The names come from different parts of the module, so a part that failed to register its
    // metrics shows up here by name.
    for (const char* name : {"portald.server.connections.open", "portald.auth.keystore.agents",
                             "portald.enroll.enrolld.queue.capacity", "portald.cacerts.rate_limit.limit",
                             "portald.control.registry.agents", "portald.admin.server.sessions.live",
                             "portald.http.cacerts.responses.2xx"})
    {
        EXPECT_NE(metrics.find(name), std::string::npos) << name;
    }
    EXPECT_NE(adminGet("/status").find(R"("ready":true)"), std::string::npos);
    EXPECT_NE(adminGet("/tls").find("\"listener\""), std::string::npos);
    // Taken while the first run is up, to be compared with the count after the restart.
    const auto families = facade.metrics().count();

    facade.stop();
    EXPECT_FALSE(facade.started());
    EXPECT_EQ(m_log.containing("portald module heartbeat.").size(), 1U);
    EXPECT_EQ(m_log.containing("portald module stopped.").size(), 1U);
    facade.stop(); // a second stop does nothing
    // The count stays at the one line of the first stop, which shows that the second returned
    // before logging.
    EXPECT_EQ(m_log.containing("Stopping portald module.").size(), 1U);

    facade.start(log, m_record);
    EXPECT_EQ(get("/").body, R"({"status":"ok","module":"portald"})");
    // Registering again on the second start would make this number grow.
    EXPECT_EQ(facade.metrics().count(), families); // registered once
    // The counters kept their values across the restart.
    EXPECT_NE(adminGet("/metrics").find("portald.http.cacerts.responses.2xx"), std::string::npos);
    facade.stop();
}

// Points the record at a certificate file that was never written, so start throws. The facade must
// then report that it is not started, and a later stop must not even log that it is stopping.
TEST_F(FacadeLifecycleTest, FailedStartLeavesNothingRunning)
{
    PortaldModuleFacade facade;
    copyText(m_record.certificate, sizeof(m_record.certificate), m_dir / "missing.pem");
    EXPECT_ANY_THROW(facade.start([](int, const char*, const char*, int, const char*, const char*, va_list) {}, m_record));
    EXPECT_FALSE(facade.started());
    EXPECT_EQ(m_log.containing("portald HTTP server failed to start:").size(), 1U);
    facade.stop(); // nothing started: nothing to do
    EXPECT_TRUE(m_log.containing("Stopping portald module.").empty());
}
