// ModuleStack, the module over a private configuration directory for the HTTPS benchmarks.
#pragma once
// The module with its TLS files and agents' keys, and the ingest it forwards to, as the
// benchmarks of the agents' HTTPS listener run it. The module reads client.keys from the fixed
// configuration directory: the program enters a private mount namespace over `config` first.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <portald/testsupport/agentToken.hpp>
#include <cert_factory/certificateFactory.hpp>
#include <portald/testsupport/fakeUdsPeer.hpp>
#include <portald/testsupport/temporaryDirectory.hpp>
#include <portald/testsupport/userNamespace.hpp>
#include <testkit/privateMounts.hpp>
#include <tlsClient.hpp>

#include "portaldModuleFacade.hpp"

namespace benchstack
{
inline std::string agentId(int index)
{
    char text[12];
    std::snprintf(text, sizeof(text), "%03d", index + 1);
    return text;
}

inline std::string keyOf(int index)
{
    return std::string(32, static_cast<char>('A' + index));
}

struct ModuleStack
{
    portald::testsupport::TemporaryDirectory config {"kelto-bench-module-etc"};
    portald::testsupport::TemporaryDirectory home {"kelto-bench-module-home"};
    portald_module_config_t record {};
    std::unique_ptr<portald::testsupport::FakeUdsPeer> ingest;
    std::unique_ptr<portald::PortaldModuleFacade> facade;

    // Before any thread: root of a user namespace of its own, then a private mount namespace over the fixed
    // configuration directory; false, having said why, where there is none (nothing is measured then).
    bool enterPrivateMounts()
    {
        std::string error = portald::testsupport::becomeRootOfOwnUserNamespace();
        if (error.empty())
        {
            error = testkit::enterPrivateMounts({config.path(), {}, home.path() / "scratch"});
        }
        if (!error.empty())
        {
            // Like a skipped test: the other programs still run.
            std::fprintf(stderr, "Skipped: no private mount namespace for %s here: %s\n", KELTO_CONFIG_DIR,
                         error.c_str());
        }
        return error.empty();
    }

    // The TLS files, client.keys with `agents` agents and the module's record, in the private mount namespace.
    void prepare(int agents)
    {
        namespace ts = portald::testsupport;
        constexpr std::int64_t kYear = 365 * 86400;
        const auto root = ts::makeCertificate({.commonName = "root", .ca = true, .notAfterOffset = kYear});
        const auto server = ts::makeCertificate({.commonName = "manager",
                                                 .notAfterOffset = kYear,
                                                 .sans = std::vector {ts::SubjectAltName::ip("127.0.0.1")},
                                                 .extendedKeyUsage = {"serverAuth"}},
                                                &root);
        ts::writeFile(config / "cert.pem", server.pem());
        ts::writeFile(config / "key.pem", server.keyPem());
        ts::writeFile(config / "root.pem", root.pem());
        std::string keys;
        for (int i = 0; i < agents; ++i)
        {
            keys += agentId(i) + " agent-" + agentId(i) + " any " + ts::hexKey(keyOf(i)) + "\n";
        }
        ts::writeFile(config / "client.keys", keys);
        std::filesystem::current_path(home.path());
        std::filesystem::create_directories("queue/sockets");
        record.https_port = portald::http::test::freePort();
        copy(record.bind_addr, sizeof(record.bind_addr), "127.0.0.1");
        copy(record.certificate, sizeof(record.certificate), config / "cert.pem");
        copy(record.key, sizeof(record.key), config / "key.pem");
        copy(record.ca_certificate, sizeof(record.ca_certificate), config / "root.pem");
        copy(record.ca, sizeof(record.ca), config / "root.pem");
    }
    void start()
    {
        ingest = std::make_unique<portald::testsupport::FakeUdsPeer>(
            "queue/sockets/engine-ingest-http.sock", kelto::uds_http::Method::POST, "/events/enriched",
            [](const auto&) { return portald::testsupport::FakeUdsAnswer {200, "{}"}; }, 8);
        facade = std::make_unique<portald::PortaldModuleFacade>();
        facade->start([](int, const char*, const char*, int, const char*, const char*, va_list) {}, record);
    }
    void stop()
    {
        facade->stop();
        facade.reset();
        ingest.reset();
    }

private:
    static void copy(char* target, std::size_t size, const std::string& text)
    {
        std::snprintf(target, size, "%s", text.c_str());
    }
};
} // namespace benchstack
