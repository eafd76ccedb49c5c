// Tests of the certificate checks on generated certificates: expiry days, SANs, local
// names, server chains, CA signing, and certificate descriptors.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>

#include "ca_bundle/ca_bundle.hpp"
#include "portald/listener_certs/certificateChecks.hpp"
#include "portald/listener_certs/certificateDescriptor.hpp"
#include "portald/listener_certs/textFormats.hpp"
#include "cert_factory/certificateFactory.hpp"

using namespace portald::http;
using portald::testsupport::Certificate;
using portald::testsupport::CertificateRecipe;
using portald::testsupport::certificateList;
using portald::testsupport::makeCertificate;
using portald::testsupport::SubjectAltName;

namespace
{

// Makes certificates at run time with chosen names, validity windows, extensions and serials, and
// compares what the checks and the descriptor report about them. rootCa gives a CA that tests pass
// as issuer to makeCertificate, so each test builds its own small chain. Some tests also check
// that OpenSSL's error queue is empty afterwards, since an entry left there could later be taken
// for the failure of an unrelated call on the same thread. The last test needs no certificate and
// covers the hash and time formats.
Certificate rootCa(const std::string& name)
{
    return makeCertificate({.commonName = name, .ca = true});
}

} // namespace

TEST(CertificateChecks, DaysUntilExpiry)
{
    const Certificate issuer = rootCa("days root");
    struct Case
    {
        int64_t notAfterOffset;
        int32_t days;
    };
    // The sign tells expired from valid even within a day: two hours past gives -1, two hours left
    // gives 0. The extra 60 seconds in the last case absorb the time that passes before the check;
    // with exactly 10 * 86400 the result could already be 9.
    for (const Case c : {Case {-2 * 3600, -1}, Case {2 * 3600, 0}, Case {-3 * 86400, -3}, Case {10 * 86400 + 60, 10}})
    {
        SCOPED_TRACE(c.notAfterOffset);
        // The window opens 30 days back so that it stays in order even when notAfter lies three
        // days in the past.
        const Certificate leaf = makeCertificate(
            {.commonName = "leaf", .notBeforeOffset = -30 * 86400, .notAfterOffset = c.notAfterOffset}, &issuer);
        EXPECT_EQ(daysUntilExpiry(leaf.get()), c.days);
    }
    // A null certificate gives no value at all, which cannot be confused with 0 days left.
    EXPECT_FALSE(daysUntilExpiry(nullptr));
}

TEST(CertificateChecks, UsableSubjectAltNames)
{
    // The local names are passed in, so the results do not depend on the machine that runs the
    // test.
    const std::vector<std::string> local {"localhost", "localhost.localdomain", "node1.example.org", "node1"};
    const std::vector<SubjectAltName> loopback {SubjectAltName::dns("localhost"), SubjectAltName::ip("127.0.0.1"),
                                                SubjectAltName::ip("::1")};
    // Each case adds its names to the loopback set, which is not usable by itself, so the added
    // names alone decide the outcome.
    const auto with = [&](std::vector<SubjectAltName> extra)
    {
        std::vector<SubjectAltName> sans = loopback;
        sans.insert(sans.end(), extra.begin(), extra.end());
        return sans;
    };
    struct Case
    {
        const char* name;
        // An empty optional means a certificate without the extension.
        std::optional<std::vector<SubjectAltName>> sans;
        bool usable;
    };
    const std::vector<Case> cases {
        {"loopback only", loopback, false},
        {"127.8.9.10 is loopback too", with({SubjectAltName::ip("127.8.9.10")}), false},
        {"own name in another case", with({SubjectAltName::dns("NODE1.Example.ORG")}), false},
        {"short name in another case", with({SubjectAltName::dns("Node1")}), false},
        {"empty DNS name", with({SubjectAltName::dns("")}), false},
        {"e-mail, URI and directory names", with({SubjectAltName::email("a@example.com"),
                                                  SubjectAltName::uri("https://example.com/"),
                                                  SubjectAltName::directory("dir")}),
         false},
        {"mapped 127.0.0.1", with({SubjectAltName::ip("::ffff:127.0.0.1")}), true},
        {"private address", with({SubjectAltName::ip("10.0.0.5")}), true},
        {"public name", with({SubjectAltName::dns("agents.example.com")}), true},
        {"no extension", std::nullopt, false},
    };
    const Certificate issuer = rootCa("san root");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Certificate leaf = makeCertificate({.commonName = "leaf", .sans = c.sans}, &issuer);
        EXPECT_EQ(leafHasUsableSan(leaf.get(), local), c.usable);
        // Checked after each case, so a lookup that finds no extension must not leave an error
        // behind either.
        EXPECT_EQ(ERR_peek_error(), 0u);
    }
    EXPECT_FALSE(leafHasUsableSan(nullptr, local));
}

TEST(CertificateChecks, LocalHostNamesIncludeTheHostInAnyCase)
{
    const std::vector<std::string> names = localHostNames();
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], "localhost");
    EXPECT_EQ(names[1], "localhost.localdomain");
    // The list can consist of the two fixed names alone. The letter case check needs a third entry
    // and is skipped without one.
    if (names.size() > 2)
    {
        std::string upper = names[2];
        for (char& c : upper)
        {
            // toupper is undefined for negative values, which a plain char can hold, so the
            // character goes through unsigned char first.
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        const Certificate issuer = rootCa("host root");
        const Certificate leaf = makeCertificate(
            {.commonName = "leaf", .sans = std::vector<SubjectAltName> {SubjectAltName::dns(upper)}}, &issuer);
        // No list is given here, so the function must find the host's own name by itself and match
        // it although the certificate has it in upper case.
        EXPECT_FALSE(leafHasUsableSan(leaf.get()));
    }
}

TEST(CertificateChecks, ServerChainAcceptsPartialChainsAndRequiresTheServerPurpose)
{
    // The root starts ten days back so that it is already valid at the moment two days ago that is
    // used further down.
    const Certificate root =
        makeCertificate({.commonName = "chain root", .ca = true, .notBeforeOffset = -10 * 86400});
    const Certificate intermediate = makeCertificate({.commonName = "chain intermediate", .ca = true}, &root);
    const Certificate leaf = makeCertificate({.commonName = "leaf"}, &intermediate);

    // The root is left out on purpose: a chain that ends at a listed intermediate is accepted.
    const ChainCheck partial = chainValidates(leaf.get(), certificateList({&intermediate}), std::nullopt);
    EXPECT_EQ(partial.valid, true);
    EXPECT_TRUE(partial.error.empty());
    // The stricter check refuses the very same input, so the two functions cannot stand in for
    // each other.
    EXPECT_FALSE(ca_bundle::leafChainsToAnyCa(leaf.get(), certificateList({&intermediate}), std::nullopt));

    // Signed by the listed root and in date, so the client-only key usage is the one thing that
    // can fail.
    const Certificate clientOnly =
        makeCertificate({.commonName = "client", .extendedKeyUsage = {"clientAuth"}}, &root);
    const ChainCheck purpose = chainValidates(clientOnly.get(), certificateList({&root}), std::nullopt);
    EXPECT_EQ(purpose.valid, false);
    EXPECT_EQ(purpose.error, "unsuitable certificate purpose");

    const Certificate expired = makeCertificate(
        {.commonName = "old", .notBeforeOffset = -5 * 86400, .notAfterOffset = -86400}, &root);
    EXPECT_EQ(chainValidates(expired.get(), certificateList({&root}), std::nullopt).error, "certificate has expired");
    // The third argument replaces the current time. The certificate ran from five days ago to one
    // day ago, so two days ago lies inside its window and the same chain passes.
    EXPECT_EQ(chainValidates(expired.get(), certificateList({&root}), std::time(nullptr) - 2 * 86400).valid, true);

    // With no CA to check against, the result is not valid but has no error text, unlike the
    // failures above.
    const ChainCheck none = chainValidates(leaf.get(), {}, std::nullopt);
    EXPECT_FALSE(none.valid);
    EXPECT_TRUE(none.error.empty());
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(CertificateChecks, CaSignsLeafAndSubject)
{
    const Certificate root = rootCa("signing root");
    const Certificate other = rootCa("other root");
    const Certificate leaf = makeCertificate({.commonName = "leaf"}, &root);
    EXPECT_TRUE(caSignsLeaf(leaf.get(), root.get()));
    EXPECT_FALSE(caSignsLeaf(leaf.get(), other.get()));
    EXPECT_FALSE(caSignsLeaf(nullptr, root.get()));
    EXPECT_FALSE(caSignsLeaf(leaf.get(), nullptr));
    // This form starts with a slash, while the descriptor's subject is "CN=leaf", so the two
    // strings must not be compared with each other.
    EXPECT_EQ(subjectOfCertificate(leaf.get()), "/CN=leaf");
    EXPECT_EQ(subjectOfCertificate(nullptr), "");
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(CertificateDescriptorTest, DescribesNamesAddressesSerialAndFingerprint)
{
    const Certificate root = makeCertificate({.commonName = "desc root", .organization = "Ünïcode Örg", .ca = true});
    // Mixes names that belong in the descriptor with two that do not: the e-mail address and a raw
    // address of three bytes, which is neither IPv4 nor IPv6 and must be skipped without failing
    // the rest. The IPv6 address is written out in full to show that it comes back shortened.
    const Certificate leaf = makeCertificate(
        {.commonName = "leaf",
         .sans = std::vector<SubjectAltName> {SubjectAltName::dns("agents.example.com"),
                                              SubjectAltName::email("ops@example.com"), SubjectAltName::ip("192.0.2.7"),
                                              SubjectAltName::ip("2001:db8:0:0:0:0:0:1"), SubjectAltName::rawIp("abc")},
         .serial = 10},
        &root);
    const auto descriptor = describeCertificate(leaf.get());
    ASSERT_TRUE(descriptor);
    EXPECT_EQ(descriptor->subject, "CN=leaf");
    EXPECT_EQ(descriptor->issuer, "CN=desc root,O=Ünïcode Örg");
    EXPECT_EQ(descriptor->sans, (std::vector<std::string> {"agents.example.com", "192.0.2.7", "2001:db8::1"}));
    EXPECT_EQ(descriptor->serial, "0x0a");
    // The fingerprint has to equal the bundle code's identity of the certificate, so values from
    // both sides can be matched.
    EXPECT_EQ(descriptor->fingerprint, ca_bundle::identityOf(leaf.get()));
    // No offsets were given, so this is the factory's default window: 86400 + 3600 = 90000
    // seconds.
    EXPECT_EQ(descriptor->notAfter - descriptor->notBefore, 86400 + 3600);

    const auto noSans = describeCertificate(root.get());
    ASSERT_TRUE(noSans);
    EXPECT_TRUE(noSans->sans.empty());
    EXPECT_FALSE(describeCertificate(nullptr));
}

TEST(CertificateDescriptorTest, SerialForms)
{
    struct Case
    {
        int64_t serial;
        const char* text;
    };
    // Digits come in whole bytes, so 10 gives 0a and 256 gives 0100. Zero is the exception with a
    // single digit, and a minus sign stands before the prefix.
    for (const Case c : {Case {10, "0x0a"}, Case {0, "0x0"}, Case {255, "0xff"}, Case {256, "0x0100"},
                         Case {-5, "-0x05"}})
    {
        SCOPED_TRACE(c.serial);
        const Certificate certificate = makeCertificate({.commonName = "serial", .serial = c.serial});
        EXPECT_EQ(describeCertificate(certificate.get())->serial, c.text);
    }
}

TEST(TextFormats, Sha256AndUtcTimes)
{
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(rfc3339Utc(0), "1970-01-01T00:00:00Z");
    // 1766102400 is 20441 * 86400, a whole number of days, hence midnight.
    EXPECT_EQ(rfc3339Utc(1766102400), "2025-12-19T00:00:00Z");
    EXPECT_EQ(rfc3339Utc(-1), "1969-12-31T23:59:59Z");
    // A time too large for the calendar conversion gives an empty text and no error.
    EXPECT_EQ(rfc3339Utc(INT64_MAX), "");
}
