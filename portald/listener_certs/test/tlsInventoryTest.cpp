// Tests of the TLS inventory document: empty, a vouched bundle with a read failure,
// chain errors, text that is not UTF-8.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ca_bundle/ca_bundle.hpp"
#include "portald/listener_certs/caCertificateSource.hpp"
#include "portald/listener_certs/tlsInventory.hpp"
#include "cert_factory/certificateFactory.hpp"
#include "portald/testsupport/temporaryDirectory.hpp"

using namespace portald::http;
using portald::testsupport::Certificate;
using portald::testsupport::certificateList;
using portald::testsupport::makeCertificate;
using portald::testsupport::SubjectAltName;
using portald::testsupport::TemporaryDirectory;
using portald::testsupport::writeFile;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace
{

// Renders the TLS inventory and compares it as exact text when empty and as parsed JSON when
// filled. The bundle test goes the whole way from a PEM file through CaCertificateSource and
// copyCaSnapshot to the document, while the chain error test sets the fields by hand. Json is the
// ordered variant of the library's type, so keys returns names in the order they were written and
// the tests fix that order too. With at, a test chooses the evaluation time itself.
std::chrono::system_clock::time_point at(int64_t seconds, int64_t extraNanoseconds = 0)
{
    // The clock's tick can be coarser than a nanosecond, and then nanoseconds do not convert
    // implicitly; the cast drops what does not fit.
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds))
           + std::chrono::duration_cast<std::chrono::system_clock::duration>(
               std::chrono::nanoseconds(extraNanoseconds));
}

std::vector<std::string> keys(const Json& object)
{
    std::vector<std::string> names;
    for (const auto& item : object.items())
    {
        names.push_back(item.key());
    }
    return names;
}

// Keys common to the listener and the bundle's entries, in document order. The tests add the keys
// that belong to just one of them.
const std::vector<std::string> kCertificateKeys {"subject",     "issuer",        "not_before",
                                                 "not_before_ts", "not_after",   "not_after_ts",
                                                 "seconds_until_expiry", "fingerprint", "serial"};

} // namespace

TEST(TlsInventoryTest, EmptyInventory)
{
    // The fraction is cut, not rounded: 1000.999999999 seconds stays 1000, or 00:16:40. Without a
    // listener its key is missing altogether, whereas answers that are not known, such as
    // chain_valid, are written as null.
    EXPECT_EQ(renderTlsInventory(TlsInventory {}, at(1000, 999'999'999)),
              "{\"evaluated_at\":\"1970-01-01T00:16:40Z\",\"evaluated_at_ts\":1000,\"ca_bundle\":{\"path\":\"\","
              "\"publication\":null,\"publication_vouched\":false,\"content_sha256\":\"\",\"certificates_count\":0,"
              "\"certificates_limit\":6,\"serialized_bytes\":0,\"serialized_bytes_limit\":8191,"
              "\"matches_active_leaf\":null,\"chain_valid\":null,\"certificates\":[]}}");
}

TEST(TlsInventoryTest, ListenerWithAVouchedBundleAndAReadFailure)
{
    const TemporaryDirectory dir("tls-inventory");
    const Certificate root = makeCertificate({.commonName = "inventory root", .ca = true});
    // A second CA that did not sign the leaf, so that signs_active_leaf comes out both true and
    // false. Its name checks that non-ASCII text passes through unchanged.
    const Certificate other = makeCertificate({.commonName = "Ünïcode root", .ca = true});
    const Certificate leaf = makeCertificate(
        {.commonName = "served",
         .sans = std::vector<SubjectAltName> {SubjectAltName::dns("agents.example.com"),
                                              SubjectAltName::ip("192.0.2.1")},
         .serial = 10},
        &root);
    const auto certificates = certificateList({&root, &other});
    const std::string bundlePath = dir / "root-ca.pem";
    // The block's hash is taken over the same list that follows it; with any other list the
    // publication would not be vouched for.
    writeFile(bundlePath, ca_bundle::renderBlock({3, ca_bundle::contentSha256(certificates), "t", "w"})
                              + ca_bundle::serializeCertificates(certificates));
    CaCertificateSource source(bundlePath, leaf.get());
    // Must run before the file is removed: this call loads the good bundle. The later snapshot
    // then fails to read the file and still returns this content, along with the failure.
    source.snapshot();
    fs::remove(bundlePath);

    TlsInventory inventory;
    const int64_t loadedAt = 1'700'000'000;
    inventory.listener = ListenerCertificate {*describeCertificate(leaf.get()), at(loadedAt), "/certs/portald.pem"};
    inventory.caCertificatePath = bundlePath;
    copyCaSnapshot(source.snapshot(), inventory);

    // Evaluation is set 100 seconds after loading, so a remaining time counted from loaded_at
    // would be off by 100 and fail below.
    const int64_t now = loadedAt + 100;
    const Json document = Json::parse(renderTlsInventory(inventory, at(now)));
    EXPECT_EQ(keys(document), (std::vector<std::string> {"evaluated_at", "evaluated_at_ts", "listener", "ca_bundle"}));

    const Json& listener = document["listener"];
    std::vector<std::string> listenerKeys = kCertificateKeys;
    // sans belongs right after subject and issuer, hence position 2; the load details come last.
    listenerKeys.insert(listenerKeys.begin() + 2, "sans");
    listenerKeys.insert(listenerKeys.end(), {"path", "loaded_at", "loaded_at_ts"});
    EXPECT_EQ(keys(listener), listenerKeys);
    EXPECT_EQ(listener["subject"], "CN=served");
    EXPECT_EQ(listener["sans"], Json::parse(R"(["agents.example.com","192.0.2.1"])"));
    EXPECT_EQ(listener["serial"], "0x0a");
    EXPECT_EQ(listener["loaded_at_ts"], loadedAt);
    EXPECT_EQ(listener["loaded_at"], "2023-11-14T22:13:20Z");
    EXPECT_EQ(listener["seconds_until_expiry"].get<int64_t>(), listener["not_after_ts"].get<int64_t>() - now);

    const Json& bundle = document["ca_bundle"];
    EXPECT_EQ(keys(bundle), (std::vector<std::string> {"path", "publication", "publication_vouched", "content_sha256",
                                                       "certificates_count", "certificates_limit", "serialized_bytes",
                                                       "serialized_bytes_limit", "matches_active_leaf", "chain_valid",
                                                       "certificates", "last_read_failure"}));
    // Generation 3 stays published and vouched for although the file is gone by now.
    EXPECT_EQ(bundle["publication"], 3);
    EXPECT_EQ(bundle["publication_vouched"], true);
    EXPECT_EQ(bundle["content_sha256"], ca_bundle::contentSha256(certificates));
    EXPECT_EQ(bundle["certificates_count"], 2);
    // Counts the certificates alone, without the publication block that stands before them in the
    // file.
    EXPECT_EQ(bundle["serialized_bytes"], ca_bundle::serializeCertificates(certificates).size());
    EXPECT_EQ(bundle["matches_active_leaf"], true);
    EXPECT_EQ(bundle["chain_valid"], true);
    ASSERT_EQ(bundle["certificates"].size(), 2u);
    std::vector<std::string> entryKeys = kCertificateKeys;
    entryKeys.push_back("signs_active_leaf");
    EXPECT_EQ(keys(bundle["certificates"][0]), entryKeys);
    // Entries keep the order of the bundle, so the signing root is first.
    EXPECT_EQ(bundle["certificates"][0]["signs_active_leaf"], true);
    EXPECT_EQ(bundle["certificates"][1]["signs_active_leaf"], false);
    EXPECT_EQ(bundle["certificates"][1]["subject"], "CN=Ünïcode root");
    // Error 2 is ENOENT. The count is 1 because a single read has failed since the removal. In the
    // empty inventory this key does not appear.
    EXPECT_EQ(bundle["last_read_failure"],
              Json::parse(R"j({"cause":"cannot be opened (No such file or directory)","errno":2,"consecutive":1})j"));
}

TEST(TlsInventoryTest, ChainErrorFollowsAFalseChainValid)
{
    const Certificate root = makeCertificate({.commonName = "root", .ca = true});
    const Certificate expired = makeCertificate(
        {.commonName = "expired", .notBeforeOffset = -5 * 86400, .notAfterOffset = -86400}, &root);
    // Filled by hand, which gives an exact combination of verdict and chain result without a
    // bundle file.
    TlsInventory inventory;
    inventory.listener = ListenerCertificate {*describeCertificate(expired.get()), at(0), "p"};
    inventory.certificatesCount = 1;
    inventory.verdict = ca_bundle::VouchVerdict::LeafNotChained;
    inventory.matchesActiveLeaf = false;
    inventory.chainValid = false;
    inventory.chainError = "certificate has expired";
    const auto now = std::chrono::system_clock::now();
    const Json document = Json::parse(renderTlsInventory(inventory, now));
    // The certificate ended 86400 seconds before it was made, so the value is near -86400; the
    // bound leaves 400 seconds of slack. The number goes below zero and does not stop there.
    EXPECT_LT(document["listener"]["seconds_until_expiry"].get<int64_t>(), -86000);
    const std::vector<std::string> bundleKeys = keys(document["ca_bundle"]);
    const auto valid = std::find(bundleKeys.begin(), bundleKeys.end(), "chain_valid");
    // The iterator is used on the next line, so a missing key must end the test here.
    ASSERT_NE(valid, bundleKeys.end());
    EXPECT_EQ(*(valid + 1), "chain_error");
    EXPECT_EQ(document["ca_bundle"]["chain_error"], "certificate has expired");
    // A bundle that was judged and refused shows 0, where the empty inventory has null.
    EXPECT_EQ(document["ca_bundle"]["publication"], 0);
    EXPECT_EQ(document["ca_bundle"]["publication_vouched"], false);
}

TEST(TlsInventoryTest, TextThatIsNotUtf8FailsTheRendering)
{
    TlsInventory inventory;
    CaCertificateEntry entry;
    // The byte 0xff never occurs in UTF-8. The JSON library throws when it writes such text, and
    // the exception reaches the caller of renderTlsInventory.
    entry.subject = "CN=\xff";
    inventory.certificates.push_back(entry);
    EXPECT_THROW(renderTlsInventory(inventory, at(0)), nlohmann::json::type_error);
}
