// The library as the daemon links it: only the six exported functions, here
// in a child process so that the module's process-wide state starts fresh.
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cert_factory/certificateFactory.hpp>
#include <portald/testsupport/temporaryDirectory.hpp>
#include <portald/module/portald_module.h>
#include <tlsClient.hpp>

using namespace portald;

namespace
{
// Links against the module's C interface and runs a whole life of it in a forked child:
// initialise, validate, start, serve, query the signer, stop. The parent prepares the files and
// the record, which the child inherits as a copy of memory. Checks in the child cannot reach the
// parent's gtest state, so they are counted and come back as the exit code.
constexpr std::int64_t kYear = 365 * 86400;

// Truncates to the field's size and always terminates, as snprintf does.
void copyText(char* target, std::size_t size, const std::string& text)
{
    std::snprintf(target, size, "%s", text.c_str());
}

// Runs body in a child; its exit code is the number of failed checks.
template<typename Body>
int inChild(Body body)
{
    // The child leaves through _exit, so it neither returns into gtest's runner nor runs exit
    // handlers inherited from the parent.
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal has no exit code and is reported as 100. A crash therefore cannot
    // pass for the 0 that means no failed check.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}
} // namespace

TEST(ExportedLibrary, StartServeQueryStop)
{
    testsupport::TemporaryDirectory dir("kelto-portald-library");
    const auto root = testsupport::makeCertificate({.commonName = "root", .ca = true, .notAfterOffset = kYear});
    const auto server = testsupport::makeCertificate({.commonName = "server",
                                                      .notAfterOffset = kYear,
                                                      .sans = std::vector {testsupport::SubjectAltName::ip("127.0.0.1")},
                                                      .extendedKeyUsage = {"serverAuth"}},
                                                     &root);
    testsupport::writeFile(dir / "cert.pem", server.pem());
    testsupport::writeFile(dir / "key.pem", server.keyPem());
    testsupport::writeFile(dir / "root.pem", root.pem());
    portald_module_config_t record {};
    // Chosen before the fork, so parent and child hold the same number.
    record.https_port = http::test::freePort();
    copyText(record.bind_addr, sizeof(record.bind_addr), "127.0.0.1");
    copyText(record.certificate, sizeof(record.certificate), dir / "cert.pem");
    copyText(record.key, sizeof(record.key), dir / "key.pem");
    copyText(record.ca_certificate, sizeof(record.ca_certificate), dir / "root.pem");
    copyText(record.ca, sizeof(record.ca), dir / "root.pem");
    record.http_io_threads = 1;
    record.http_worker_threads = 2;

    const int failures = inChild(
        [&]
        {
            int failed = 0;
            const auto check = [&](bool ok) { failed += ok ? 0 : 1; };
            // Only the child changes its working directory; the parent's stays as it was.
            std::filesystem::current_path(dir.path());
            std::filesystem::create_directories("queue/sockets");
            check(portald_module_init_tls_library() == 0);
            char error[1024] = "";
            check(portald_module_validate_tls(&record, error, sizeof(error)) == 0);
            // Validation alone loads nothing to compare, so the answer is still -1 before the
            // start.
            check(portald_module_tls_ca_matches_leaf() == -1);
            portald_module_start(nullptr, &record); // silent log
            {
                // The inner block closes this connection before the module is queried and stopped.
                http::test::TlsClient client("127.0.0.1", static_cast<uint16_t>(record.https_port));
                check(client.handshakeOk());
                client.write("GET / HTTP/1.1\r\nHost: m\r\nConnection: close\r\n\r\n");
                check(client.readResponse().body == R"({"status":"ok","module":"portald"})");
            }
            const std::string pem = root.pem();
            // Exactly as long as the PEM, with no room for a terminator: one byte less gives -1,
            // and the full size gives the number of bytes written.
            std::string buffer(pem.size(), '\0');
            check(portald_module_tls_leaf_signer_pem(buffer.data(), pem.size() - 1) == -1);
            check(portald_module_tls_leaf_signer_pem(buffer.data(), pem.size()) == static_cast<int>(pem.size()));
            check(buffer == pem);
            check(portald_module_tls_ca_matches_leaf() == 1);
            portald_module_stop();
            // After the stop both queries answer as they did before any start: -1 for the match
            // and 0 bytes for the signer.
            check(portald_module_tls_ca_matches_leaf() == -1);
            check(portald_module_tls_leaf_signer_pem(buffer.data(), buffer.size()) == 0);
            portald_module_stop();
            return failed;
        });
    EXPECT_EQ(failures, 0);
}
