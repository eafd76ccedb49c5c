// Tests of createTlsContext on generated certificate files: the failure table shared with
// the check, client CA modes, record problems, status lines for bundle states.
#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "certificateStatusLog.hpp"
#include "logCapture.hpp"
#include "portald/http_server/tlsMaterial.hpp"
#include "cert_factory/certificateFactory.hpp"
#include "portald/testsupport/temporaryDirectory.hpp"
#include "tlsContext.hpp"

using namespace portald::http;
using namespace portald::testsupport;
using portald::http::test::LogCapture;

namespace
{
constexpr int64_t kYear = 365 * 86400;

// A root, a server leaf signed by it and a second leaf, written to files.
class TlsFiles : public ::testing::Test
{
protected:
    // The initializers run in the order the members are declared, so root exists before leaf and
    // other are signed with it. Every test gets a fresh fixture and with it its own files and a
    // config that is valid until the test changes it.
    TlsFiles()
        : dir("tls-context")
        , root(makeCertificate({.commonName = "root", .ca = true, .notAfterOffset = kYear}))
        , leaf(makeCertificate({.commonName = "server",
                                .notAfterOffset = kYear,
                                .sans = std::vector {SubjectAltName::dns("manager.example"),
                                                     SubjectAltName::ip("10.1.2.3")},
                                .extendedKeyUsage = {"serverAuth"}},
                               &root))
        , other(makeCertificate({.commonName = "other"}, &root))
    {
        writeFile(dir / "cert.pem", leaf.pem());
        writeFile(dir / "key.pem", leaf.keyPem());
        writeFile(dir / "other-key.pem", other.keyPem());
        writeFile(dir / "root.pem", root.pem());
        // Readable text without a PEM block, so a load of it fails at parsing and not at opening.
        // That is a different message from the one for a missing path.
        writeFile(dir / "empty.pem", "no certificate here\n");
        config.certificatePath = dir / "cert.pem";
        config.privateKeyPath = dir / "key.pem";
        // caPath is the CA that client certificates are checked against, while caCertificatePath
        // is the bundle the status lines and GET /cacerts speak of. Both name the same root here,
        // and the tests move them apart one at a time.
        config.caPath = dir / "root.pem";
        config.caCertificatePath = dir / "root.pem";
        // The "run" directory is not created here; MaterialCarriesLeafSourceAndStatus expects it
        // to exist once createTlsContext has returned.
        config.caRecordPath = dir / "run/record.json";
        config.ciphersuites = "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256";
    }

    // Returns the message createTlsContext throws, or an empty string when it succeeds. After a
    // refusal it runs validateTlsMaterial on the same config and requires the identical text, so
    // the two cannot drift apart. Only std::runtime_error is caught; another exception type
    // escapes and fails the test.
    std::string failureOf(const HttpServerConfig& c)
    {
        try
        {
            createTlsContext(c);
        }
        catch (const std::runtime_error& e)
        {
            std::string viaCreate = e.what();
            try
            {
                validateTlsMaterial(c);
            }
            catch (const std::runtime_error& v)
            {
                EXPECT_EQ(viaCreate, v.what());
                return viaCreate;
            }
            // Reached only when validateTlsMaterial returned normally after createTlsContext had
            // thrown.
            ADD_FAILURE() << "validateTlsMaterial accepted what a start refuses: " << viaCreate;
            return viaCreate;
        }
        return {};
    }

    // Keep this order: dir must exist before the constructor body writes files, and root before
    // the certificates it signs. Destruction runs in reverse, so the directory goes last.
    TemporaryDirectory dir;
    Certificate root;
    Certificate leaf;
    Certificate other;
    HttpServerConfig config;
};
} // namespace

TEST_F(TlsFiles, FailureTableSharedWithTheCheck)
{
    struct Case
    {
        const char* name;
        std::function<void(HttpServerConfig&)> change;
        // Only the start of the message is compared. Several entries stop at "(" because the
        // reason that follows is not pinned by this table.
        std::string expectedPrefix;
    };
    const std::string missing = dir / "missing.pem";
    const std::vector<Case> cases {
        {"missing certificate",
         [&](auto& c) { c.certificatePath = missing; },
         "The configured TLS certificate '" + missing + "' is missing or unreadable"},
        {"missing key",
         [&](auto& c) { c.privateKeyPath = missing; },
         "The configured TLS private key '" + missing + "' is missing or unreadable"},
        {"suites", [](auto& c) { c.ciphersuites = "TLS_NOT_A_SUITE"; }, "Unable to configure the requested TLS 1.3 ciphersuite list"},
        {"groups",
         [](auto& c) { c.groups = "X25519:nosuchgroup"; },
         "Unable to configure the requested TLS key exchange groups 'X25519:nosuchgroup'"},
        {"no PEM in the certificate",
         [&](auto& c) { c.certificatePath = dir / "empty.pem"; },
         "The configured TLS certificate '" + (dir / "empty.pem") + "' cannot be loaded ("},
        {"no PEM in the key",
         [&](auto& c) { c.privateKeyPath = dir / "empty.pem"; },
         "The configured TLS private key '" + (dir / "empty.pem") + "' cannot be loaded ("},
        {"key of another certificate",
         [&](auto& c) { c.privateKeyPath = dir / "other-key.pem"; },
         "The configured TLS private key does not match the certificate"},
        {"client CA without certificate",
         [&](auto& c)
         {
             // The mode has to change along with the path, since ModeNoneNeverTouchesTheClientCa
             // shows that a bad caPath alone is no failure.
             c.verificationMode = VerificationMode::Certificate;
             c.caPath = dir / "empty.pem";
         },
         "The configured TLS CA '" + (dir / "empty.pem") + "' holds no certificate the listener can load ("},
    };
    for (const auto& c : cases)
    {
        // A fresh copy for each case, so that one case's broken setting cannot cause the next
        // case's failure.
        auto changed = config;
        c.change(changed);
        const auto message = failureOf(changed);
        // substr clamps the length to what is there, so an unexpected success, which gives an
        // empty message, shows up as a mismatch and does not throw.
        EXPECT_EQ(message.substr(0, c.expectedPrefix.size()), c.expectedPrefix) << c.name << ": " << message;
    }
}

TEST_F(TlsFiles, ModeNoneNeverTouchesTheClientCa)
{
    // verificationMode stays at its default, so neither the check nor the start may fail over this
    // absent file.
    config.caPath = dir / "missing.pem";
    EXPECT_NO_THROW(validateTlsMaterial(config));
    EXPECT_NO_THROW(createTlsContext(config));
    // Empty lists must be accepted, unlike the unknown names in the failure table, which are
    // refused.
    config.groups = "";
    config.ciphersuites = "";
    EXPECT_NO_THROW(createTlsContext(config));
}

TEST_F(TlsFiles, MaterialCarriesLeafSourceAndStatus)
{
    config.verificationMode = VerificationMode::Full;
    LogCapture log;
    auto material = createTlsContext(config);
    ASSERT_TRUE(material.context);
    ASSERT_TRUE(material.leaf);
    // X509_cmp compares the certificates themselves, not the pointers; 0 means the material holds
    // the same certificate that was written to cert.pem.
    EXPECT_EQ(X509_cmp(material.leaf.get(), leaf.get()), 0);
    EXPECT_EQ(SSL_CTX_get_min_proto_version(material.context.get()), TLS1_3_VERSION);
    // Both flags are needed to demand a client certificate: OpenSSL ignores the second without
    // SSL_VERIFY_PEER, and SSL_VERIFY_PEER alone lets a client without a certificate through.
    EXPECT_EQ(SSL_CTX_get_verify_mode(material.context.get()), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
    EXPECT_EQ(material.status.caMatchesLeaf, true);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "run"));
    // This leaf has a DNS name and an outside address and is signed by the bundle's root, so
    // neither the name warning nor a bundle line may appear.
    EXPECT_TRUE(log.containing("subjectAltName").empty());
    EXPECT_TRUE(log.containing("CA certificate").empty());
}

TEST_F(TlsFiles, RecordProblemsAndLoopbackOnlyLeafAreLoggedAndStartGoesOn)
{
    auto loopback = makeCertificate({.commonName = "lo", .notAfterOffset = kYear, .sans = std::vector {SubjectAltName::ip("127.0.0.1")}}, &root);
    writeFile(dir / "lo.pem", loopback.pem());
    writeFile(dir / "lo-key.pem", loopback.keyPem());
    config.certificatePath = dir / "lo.pem";
    config.privateKeyPath = dir / "lo-key.pem";
    // The record path now equals caCertificatePath, which must be noticed and logged without
    // stopping the start.
    config.caRecordPath = dir / "root.pem";
    LogCapture log;
    EXPECT_NO_THROW(createTlsContext(config));
    EXPECT_EQ(log.containing("IS the CA bundle").size(), 1U);
    EXPECT_EQ(log.containing("carries no subjectAltName entry an agent could dial").size(), 1U);

    log.clear();
    config.caRecordPath.clear();
    config.certificatePath = dir / "cert.pem";
    config.privateKeyPath = dir / "key.pem";
    EXPECT_NO_THROW(createTlsContext(config));
    EXPECT_TRUE(log.containing("publication record").empty());

    // The capture is not cleared before this step, so the count of one below covers the call
    // without a record path as well.
    writeFile(dir / "bad-record.json", "{not json");
    config.caRecordPath = dir / "bad-record.json";
    EXPECT_NO_THROW(createTlsContext(config));
    EXPECT_EQ(log.containing("' is malformed; it is treated as absent").size(), 1U);
}

TEST_F(TlsFiles, StatusLinesForBundleStates)
{
    LogCapture log;
    // With no record path, no record line can add to the exact line count checked below.
    config.caRecordPath.clear();
    const std::string bundle = dir / "bundle.pem";
    config.caCertificatePath = bundle;

    // Missing at start: one line, no chain line.
    createTlsContext(config);
    auto lines = log.lines();
    // An ASSERT, because lines[0] is read next and must exist.
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].text,
              "CA certificate '" + bundle
                  + "' cannot be opened (No such file or directory); GET /cacerts will answer 404 until it is "
                    "restored.");

    // Key only.
    log.clear();
    // The file opens and holds valid PEM, but a private key, so the message differs from the one
    // for a missing file.
    writeFile(bundle, leaf.keyPem());
    createTlsContext(config);
    EXPECT_EQ(log.containing("CA certificate '" + bundle
                             + "' carries no certificate; GET /cacerts will answer 404 until it is restored.")
                  .size(),
              1U);

    // An intermediate without its root: no chain, then the partial-chain line.
    log.clear();
    auto intermediate = makeCertificate({.commonName = "intermediate", .ca = true, .notAfterOffset = kYear}, &root);
    auto served = makeCertificate(
        {.commonName = "served", .notAfterOffset = kYear, .sans = std::vector {SubjectAltName::dns("m.example")}, .extendedKeyUsage = {"serverAuth"}},
        &intermediate);
    writeFile(dir / "served.pem", served.pem());
    writeFile(dir / "served-key.pem", served.keyPem());
    config.certificatePath = dir / "served.pem";
    config.privateKeyPath = dir / "served-key.pem";
    // The bundle ends at the intermediate, whose issuer, root, is absent. The path served,
    // intermediate, root cannot be completed, and validation passes only if the intermediate
    // itself may serve as the anchor.
    writeFile(bundle, intermediate.pem());
    createTlsContext(config);
    EXPECT_EQ(log.containing("does not chain to the configured CA").size(), 1U);
    EXPECT_EQ(log.containing("only because a certificate of it is treated as a trust anchor").size(), 1U);

    // Right root, client-only leaf.
    log.clear();
    // Signed by the root in the bundle, so the chain is complete, but its key usage permits
    // clientAuth only. The failure therefore comes from the server purpose and not from the chain.
    auto clientOnly = makeCertificate(
        {.commonName = "client", .notAfterOffset = kYear, .sans = std::vector {SubjectAltName::dns("m.example")}, .extendedKeyUsage = {"clientAuth"}},
        &root);
    writeFile(dir / "client.pem", clientOnly.pem());
    writeFile(dir / "client-key.pem", clientOnly.keyPem());
    config.certificatePath = dir / "client.pem";
    config.privateKeyPath = dir / "client-key.pem";
    writeFile(bundle, root.pem());
    createTlsContext(config);
    EXPECT_EQ(log.containing("but validating it as a SERVER certificate fails (").size(), 1U) << log.lines().size();
}

TEST_F(TlsFiles, UnreadableAfterGoodReadKeepsChainLines)
{
    config.caRecordPath.clear();
    const std::string bundle = dir / "bundle.pem";
    writeFile(bundle, root.pem());
    config.caCertificatePath = bundle;
    auto material = createTlsContext(config);
    // X509_dup makes a separate certificate for the job; the shared_ptr frees it with X509_free,
    // and material.leaf keeps its own.
    std::shared_ptr<X509> leafRef(X509_dup(material.leaf.get()), X509_free);
    // The job gets the source and mailbox from the start that read the bundle successfully, which
    // is why a later failure can be reported as keeping the last bundle.
    auto job = makeCertificateStatusJob(leafRef, config.certificatePath, bundle, material.source, material.mailbox);

    std::filesystem::remove(bundle);
    // A directory at the bundle's path exists but cannot be read as a file. Unlike removed
    // permissions, this also fails for a test run as root.
    std::filesystem::create_directory(bundle);
    LogCapture log;
    const auto status = job();
    EXPECT_TRUE(status.readFailing);
    EXPECT_EQ(log.containing("consecutive failed read(s)); GET /cacerts keeps serving the last bundle").size(), 1U);

    TlsCertificateSnapshot expiring;
    // 29 and 30 stand on either side of the warning limit: 29 days left is logged, 30 is not.
    expiring.expiresInDays = 29;
    logCertificateStatus(expiring, "c.pem", "ca.pem");
    EXPECT_EQ(log.containing("expires in 29 day(s)").size(), 1U);
    expiring.expiresInDays = 30;
    // Without this the line for 29 days would still match "expires" in the next check.
    log.clear();
    logCertificateStatus(expiring, "c.pem", "ca.pem");
    EXPECT_TRUE(log.containing("expires").empty());
    // A negative count means the end date has passed, and the wording changes from "expires in" to
    // "has expired".
    expiring.expiresInDays = -1;
    logCertificateStatus(expiring, "c.pem", "ca.pem");
    EXPECT_EQ(log.containing("has expired").size(), 1U);
}
