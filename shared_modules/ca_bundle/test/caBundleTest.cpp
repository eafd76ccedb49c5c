// Tests of the CA bundle on generated certificates: the publication block table, line
// ends, empty and damaged bundles, skipped key blocks, size limits, vouching.
#include <cctype>
#include <climits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include <sys/mman.h>

#include <gtest/gtest.h>
#include <openssl/err.h>

#include "ca_bundle/ca_bundle.hpp"
#include "cert_factory/certificateFactory.hpp"

using namespace ca_bundle;
using portald::testsupport::Certificate;
using portald::testsupport::certificateList;
using portald::testsupport::makeCertificate;

namespace
{

// No issuer is passed, so the certificate is self-signed and can end a chain. The padding enlarges
// the encoding for the size limit tests.
Certificate root(const std::string& name, std::size_t padding = 0)
{
    return makeCertificate({.commonName = name, .ca = true, .paddingBytes = padding});
}

Certificate leafOf(const Certificate& issuer)
{
    return makeCertificate({.commonName = "leaf"}, &issuer);
}

// Takes the publication line whole, so that a case can vary the blanks after the colon or spoil
// the number. The default hash "abc" matches no certificates, which is fine for parsing: the hash
// is compared in vouch, not in parseBundle.
std::string blockLines(const std::string& publicationLine, const std::string& hash = "abc")
{
    return "##\n## Kelto CA bundle\n##\n" + publicationLine + "\n## Content-SHA256: " + hash
           + "\n## Updated: 2026-01-02T03:04:05Z\n## Written by: kelto-manager-certs\n##\n";
}

// Builds a bundle that passes the content check, because the block carries the real hash of the
// certificates that follow it.
std::string stamped(const CertificateList& certificates, int64_t generation)
{
    return renderBlock({generation, contentSha256(certificates), "2026-01-02T03:04:05Z", "kelto-manager-certs"})
           + serializeCertificates(certificates);
}

// GoogleTest creates a new fixture object for each test, so the certificates are generated afresh
// every time. m_pems must stay declared after the two roots, as members are initialised in
// declaration order.
class CaBundleTest : public ::testing::Test
{
protected:
    Certificate m_root = root("root one");
    Certificate m_other = root("root two");
    std::string m_pems = m_root.pem() + m_other.pem();
};

// One row of the block table. A generation of nullopt means that no block may be found, while the
// certificates must still be read.
struct BlockCase
{
    const char* name;
    std::string text;
    std::optional<int64_t> generation;
};

std::vector<BlockCase> blockCases(const std::string& pems)
{
    // Placed after the certificates in the rows whose first block has a bad number; a result of 9
    // proves that the search went on past the bad block.
    const std::string later = blockLines("## Publication: 9");
    std::string noClosing = blockLines("## Publication: 4");
    // Cuts the last three characters, "##" and its line feed. The eighth line is then the BEGIN
    // line of the first certificate, and the block does not match.
    noClosing.resize(noClosing.size() - 3);
    std::string titleCase = blockLines("## Publication: 4");
    titleCase.replace(titleCase.find("Kelto CA bundle"), 15, "Kelto CA Bundle");
    std::string leadingSpace = blockLines("## Publication: 4");
    // Two characters are replaced by three, which moves the line in by one space; trailing blanks
    // are forgiven, leading ones are not.
    leadingSpace.replace(leadingSpace.find("## Updated"), 2, " ##");
    std::string crlf;
    for (char c : blockLines("## Publication: 6") + pems)
    {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    std::string trailing = blockLines("## Publication: 8");
    // The first three characters are the opening "##" line with its line feed, replaced by the
    // same line with a space and a tab at its end.
    trailing.replace(0, 3, "## \t\n");
    // The block goes last here, so that removing the final line feed leaves its closing "##" line
    // unterminated.
    std::string unterminated = pems + blockLines("## Publication: 11");
    unterminated.pop_back();
    return {
        {"no space after the colon", blockLines("## Publication:7") + pems, 7},
        {"leading zeros", blockLines("## Publication: 007") + pems, 7},
        {"minus zero", blockLines("## Publication: -0") + pems, 0},
        {"tab and spaces after the colon", blockLines("## Publication: \t 12") + pems, 12},
        {"largest generation", blockLines("## Publication: 9223372036854775807") + pems, INT64_MAX},
        {"minus one, later block taken", blockLines("## Publication: -1") + pems + later, 9},
        {"plus sign, later block taken", blockLines("## Publication: +1") + pems + later, 9},
        {"trailing letter, later block taken", blockLines("## Publication: 7a") + pems + later, 9},
        {"empty value, later block taken", blockLines("## Publication:") + pems + later, 9},
        {"two to the 63, later block taken", blockLines("## Publication: 9223372036854775808") + pems + later, 9},
        {"two blocks, first counts", blockLines("## Publication: 1") + blockLines("## Publication: 2") + pems, 1},
        {"title in other case", titleCase + pems, std::nullopt},
        {"line with leading space", leadingSpace + pems, std::nullopt},
        {"no closing line", noClosing + pems, std::nullopt},
        {"last lines without final LF", unterminated, 11},
        {"CRLF line ends", crlf, 6},
        {"trailing blanks after ##", trailing + pems, 8},
        {"only a block", blockLines("## Publication: 3"), 3},
    };
}

} // namespace

TEST_F(CaBundleTest, PublicationBlockTable)
{
    for (const auto& c : blockCases(m_pems))
    {
        // Adds the row's name to each failure message, since all rows share the same assertions.
        SCOPED_TRACE(c.name);
        const ParsedBundle bundle = parseBundle(c.text);
        EXPECT_TRUE(bundle.wellFormed);
        // c.name is a plain pointer, so it is wrapped in a string_view to compare the text and not
        // the address.
        EXPECT_EQ(bundle.certificates.size(), std::string_view(c.name) == "only a block" ? 0u : 2u);
        // A fatal check, because the lines below read the block's fields. A mismatch ends the test
        // and leaves the remaining rows unrun.
        ASSERT_EQ(bundle.publication.has_value(), c.generation.has_value());
        if (c.generation)
        {
            EXPECT_EQ(bundle.publication->generation, *c.generation);
            EXPECT_EQ(bundle.publication->contentSha256, "abc");
            EXPECT_EQ(bundle.publication->updated, "2026-01-02T03:04:05Z");
            EXPECT_EQ(bundle.publication->writtenBy, "kelto-manager-certs");
        }
        // Reading to the end of a bundle makes OpenSSL queue a "no start line" error even on
        // success; parseBundle must have removed it.
        EXPECT_EQ(ERR_peek_error(), 0u);
    }
}

TEST_F(CaBundleTest, CrlfReadsLikeLf)
{
    // Uses a real hash and two certificates, so line ends are tested in the block and in the PEM
    // part alike.
    const std::string lf = stamped(certificateList({&m_root, &m_other}), 5);
    std::string crlf;
    for (char c : lf)
    {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    const ParsedBundle a = parseBundle(lf);
    const ParsedBundle b = parseBundle(crlf);
    ASSERT_EQ(b.certificates.size(), 2u);
    // The lists hold pointers to separate objects, so the certificates are compared through their
    // serialised text.
    EXPECT_EQ(serializeCertificates(a.certificates), serializeCertificates(b.certificates));
    EXPECT_EQ(a.publication, b.publication);
}

TEST_F(CaBundleTest, EmptyTextIsWellFormedAndHoldsNothing)
{
    const ParsedBundle bundle = parseBundle("");
    EXPECT_TRUE(bundle.wellFormed);
    EXPECT_TRUE(bundle.certificates.empty());
    EXPECT_FALSE(bundle.publication);
    // The empty bundle also lacks a block, but the missing certificates are tested first and
    // decide the verdict.
    EXPECT_EQ(vouch(bundle, m_root.get(), 0, std::nullopt).verdict, VouchVerdict::NoCertificates);

    // Unlike the empty string, which parseBundle answers at once, this text goes through the PEM
    // reader and must end there with the normal end-of-input error.
    const ParsedBundle comments = parseBundle("just a comment\nand another\n");
    EXPECT_TRUE(comments.wellFormed);
    EXPECT_TRUE(comments.certificates.empty());
}

TEST_F(CaBundleTest, DamagedSecondCertificateEmptiesTheBundle)
{
    std::string second = m_other.pem();
    // The BEGIN line takes 28 characters with its line feed, so positions 40 and 41 lie in the
    // first base64 line. Neither '*' nor '!' belongs to the base64 alphabet, so the frame stays
    // intact and the body can't be decoded.
    second[40] = '*';
    second[41] = '!';
    const std::string text = blockLines("## Publication: 3") + m_root.pem() + second;
    const ParsedBundle bundle = parseBundle(text);
    // The first certificate and the block are both intact, yet neither may be reported: one
    // damaged certificate discards the whole result.
    EXPECT_FALSE(bundle.wellFormed);
    EXPECT_TRUE(bundle.certificates.empty());
    EXPECT_FALSE(bundle.publication);
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(CaBundleTest, KeyBlockBetweenCertificatesIsSkipped)
{
    const std::string text = m_root.pem() + m_root.keyPem() + m_other.pem();
    const ParsedBundle bundle = parseBundle(text);
    EXPECT_TRUE(bundle.wellFormed);
    ASSERT_EQ(bundle.certificates.size(), 2u);
    // The count alone would not show which certificates were read; the identity proves that the
    // one after the key is the second root.
    EXPECT_EQ(identityOf(bundle.certificates[1].get()), identityOf(m_other.get()));
}

TEST_F(CaBundleTest, ViewLongerThanTheLibraryCanTakeIsNotWellFormed)
{
    // Pages that are never touched cost no memory.
    const std::size_t length = static_cast<std::size_t>(INT_MAX) + 2;
    // INT_MAX + 2 is 2147483649, which would turn into a negative length if cast to int. The
    // mapping is readable, so a view of this size is valid, and parseBundle must refuse it by its
    // size before reading from it.
    void* pages = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    const ParsedBundle bundle = parseBundle(std::string_view(static_cast<const char*>(pages), length));
    // The result holds no views into the text, so the pages can go before the checks.
    munmap(pages, length);
    EXPECT_FALSE(bundle.wellFormed);
    EXPECT_TRUE(bundle.certificates.empty());
    EXPECT_FALSE(bundle.publication);
}

TEST_F(CaBundleTest, RenderThenParseRoundTrips)
{
    const CertificateList certificates = certificateList({&m_root, &m_other});
    const PublicationBlock block {42, contentSha256(certificates), "2026-12-19T10:00:00Z", "kelto-manager-certs"};
    const std::string rendered = renderBlock(block);
    // Spells out the exact text, because a round trip alone would also pass if writer and parser
    // changed together.
    EXPECT_EQ(rendered,
              "##\n## Kelto CA bundle\n##\n## Publication: 42\n## Content-SHA256: " + block.contentSha256
                  + "\n## Updated: 2026-12-19T10:00:00Z\n## Written by: kelto-manager-certs\n##\n");
    const ParsedBundle bundle = parseBundle(rendered + serializeCertificates(certificates));
    ASSERT_TRUE(bundle.publication);
    EXPECT_EQ(*bundle.publication, block);
    EXPECT_EQ(serializeCertificates(bundle.certificates), m_pems);
    // A root serves as its own leaf here: it is self-signed and in the list, so the chain is
    // complete. The line before shows that m_pems has the length of the serialised certificates,
    // which is the size vouch expects.
    EXPECT_EQ(vouch(bundle, m_root.get(), m_pems.size(), std::nullopt).generation, 42);
}

TEST_F(CaBundleTest, ContentHashIgnoresOrderWrappingAndComments)
{
    const std::string hash = contentSha256(certificateList({&m_root, &m_other}));
    ASSERT_EQ(hash.size(), 64u);
    EXPECT_EQ(contentSha256(certificateList({&m_other, &m_root})), hash);
    // Order is ignored but repetition is not: the second copy adds its bytes to the hashed data.
    EXPECT_NE(contentSha256(certificateList({&m_root, &m_other, &m_other})), hash);
    EXPECT_EQ(contentSha256({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // Base64 lines of 40 characters instead of 64, with comments around.
    std::string rewrapped;
    // The roots are also written in reverse order, so one parse covers order, wrapping and
    // comments together.
    for (const std::string& pem : {m_other.pem(), m_root.pem()})
    {
        // Splits the PEM text into its BEGIN line, base64 body and END line. The body loses its
        // line feeds so that it can be cut anew.
        const std::size_t bodyStart = pem.find('\n') + 1;
        const std::size_t bodyEnd = pem.find("-----END");
        std::string body;
        for (std::size_t i = bodyStart; i < bodyEnd; ++i)
        {
            if (pem[i] != '\n')
            {
                body += pem[i];
            }
        }
        rewrapped += "comment before\n" + pem.substr(0, bodyStart);
        // 40 is a multiple of four, so each full line still holds whole base64 groups: 40
        // characters for 30 bytes.
        for (std::size_t i = 0; i < body.size(); i += 40)
        {
            rewrapped += body.substr(i, 40) + "\n";
        }
        rewrapped += pem.substr(bodyEnd) + "comment after\n";
    }
    const ParsedBundle bundle = parseBundle(rewrapped);
    ASSERT_EQ(bundle.certificates.size(), 2u);
    EXPECT_EQ(contentSha256(bundle.certificates), hash);

    std::string upper = hash;
    for (char& c : upper)
    {
        // toupper is defined for unsigned char values and EOF, hence the cast before the call.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const CertificateList certificates = certificateList({&m_root, &m_other});
    // The certificates are unchanged and the digest differs just in letter case, so
    // ContentMismatch shows that the comparison is exact. The short date and writer texts do no
    // harm, as vouch does not look at them.
    const std::string text = renderBlock({3, upper, "t", "w"}) + serializeCertificates(certificates);
    EXPECT_EQ(vouch(parseBundle(text), m_root.get(), m_pems.size(), std::nullopt).verdict,
              VouchVerdict::ContentMismatch);
}

namespace
{

// Six roots whose serialised text is `target` bytes long; the first signs
// the leaf. Base64 makes each length move in steps of four or five bytes, so
// the fourth root and the last two are sized by padding from tables of
// lengths (Ed25519 certificates encode to the same length every time).
std::vector<Certificate> rootsTotalling(std::size_t target)
{
    std::vector<Certificate> roots;
    std::size_t three = 0;
    for (int i = 1; i <= 3; ++i)
    {
        roots.push_back(root("size CA " + std::to_string(i), 600));
        three += roots.back().pem().size();
    }
    // Maps each reachable PEM length to a padding that gives it. emplace keeps the first padding
    // for a length, and any one will do. The table also serves the sixth root, because "size CA 5"
    // and "size CA 6" are equally long names.
    std::map<std::size_t, std::size_t> paddingByLength;
    for (std::size_t padding = 800; padding < 1100; ++padding)
    {
        paddingByLength.emplace(root("size CA 5", padding).pem().size(), padding);
    }
    // The last two roots can reach some sums and not others. Changing the fourth root shifts the
    // remainder they must fill until two table entries add up to it.
    for (std::size_t fourth = 600; fourth < 700; ++fourth)
    {
        const std::size_t fixed = three + root("size CA 4", fourth).pem().size();
        for (const auto& [length, padding] : paddingByLength)
        {
            // The comparison comes first because the sizes are unsigned: once fixed + length
            // exceeds the target, the subtraction would wrap to a huge number instead of going
            // negative.
            const auto other = target > fixed + length ? paddingByLength.find(target - fixed - length)
                                                       : paddingByLength.end();
            if (other != paddingByLength.end())
            {
                // These certificates are generated again, with the names and paddings that were
                // measured; just their lengths need to match the earlier ones.
                roots.push_back(root("size CA 4", fourth));
                roots.push_back(root("size CA 5", padding));
                roots.push_back(root("size CA 6", other->second));
                return roots;
            }
        }
    }
    // Throwing makes the test fail here, with the reason, rather than later with roots of the
    // wrong size.
    throw std::runtime_error("no padding gives the target size");
}

// Sends the roots through the full path of stamping, parsing and vouching. The size passed on is
// that of the certificates without the block, as vouch requires; counting the block would push a
// bundle of exactly 8191 bytes over the limit.
VouchResult vouchRoots(const std::vector<Certificate>& roots, const Certificate& leaf)
{
    CertificateList certificates;
    for (const auto& r : roots)
    {
        certificates.push_back(r.share());
    }
    const std::string serialised = serializeCertificates(certificates);
    const ParsedBundle bundle = parseBundle(stamped(certificates, 17));
    EXPECT_EQ(bundle.certificates.size(), roots.size());
    return vouch(bundle, leaf.get(), serialised.size(), std::nullopt);
}

} // namespace

TEST(CaBundleLimits, SizeAndCountLimits)
{
    // The last accepted size and the first refused one, so a change from > to >= in the size check
    // would be noticed.
    for (const std::size_t target : {std::size_t {8191}, std::size_t {8192}})
    {
        SCOPED_TRACE(target);
        const std::vector<Certificate> roots = rootsTotalling(target);
        CertificateList certificates;
        for (const auto& r : roots)
        {
            certificates.push_back(r.share());
        }
        // Confirms that the regenerated roots really have the target size, without which the
        // verdicts below would say nothing about the limit.
        ASSERT_EQ(serializeCertificates(certificates).size(), target);
        const Certificate leaf = leafOf(roots.front());
        const VouchResult result = vouchRoots(roots, leaf);
        EXPECT_EQ(result.verdict, target == 8191 ? VouchVerdict::Vouched : VouchVerdict::TooLarge);
        // The block says 17 in both runs; the refused bundle must report 0 instead.
        EXPECT_EQ(result.generation, target == 8191 ? 17 : 0);
    }

    std::vector<Certificate> seven;
    for (int i = 0; i < 7; ++i)
    {
        seven.push_back(root("small CA " + std::to_string(i)));
    }
    const Certificate leaf = leafOf(seven.front());
    EXPECT_EQ(vouchRoots(seven, leaf).verdict, VouchVerdict::TooManyCertificates);
    // Removes the last root, so the first, which issued the leaf, stays. Six certificates are the
    // most that pass.
    seven.pop_back();
    EXPECT_EQ(vouchRoots(seven, leaf).verdict, VouchVerdict::Vouched);
}

TEST_F(CaBundleTest, VouchOrder)
{
    // Issued by a root outside the bundle, so its chain can't be completed from the list.
    const Certificate stranger = leafOf(root("unrelated"));
    const CertificateList certificates = certificateList({&m_root, &m_other});
    const std::size_t bytes = m_pems.size();

    // Without a block the missing block wins over a broken chain.
    EXPECT_EQ(vouch(parseBundle(m_pems), stranger.get(), bytes, std::nullopt).verdict,
              VouchVerdict::NoPublicationBlock);
    const ParsedBundle bundle = parseBundle(stamped(certificates, 8));
    EXPECT_EQ(vouch(bundle, stranger.get(), bytes, std::nullopt).verdict, VouchVerdict::LeafNotChained);
    // A null leaf is treated as not chained, so callers get a verdict for it like for any other
    // leaf.
    EXPECT_EQ(vouch(bundle, nullptr, bytes, std::nullopt).verdict, VouchVerdict::LeafNotChained);
    // The issuer is the second root, which shows that the signer need not come first in the list.
    const VouchResult good = vouch(bundle, leafOf(m_other).get(), bytes, std::nullopt);
    EXPECT_EQ(good.verdict, VouchVerdict::Vouched);
    EXPECT_EQ(good.generation, 8);
    EXPECT_EQ(vouchGivenChain(bundle, false, bytes).verdict, VouchVerdict::LeafNotChained);
    // The size is passed in by the caller, so 9000 exceeds the limit of 8191 without a bundle that
    // large having to be built.
    EXPECT_EQ(vouchGivenChain(bundle, true, 9000).verdict, VouchVerdict::TooLarge);
    EXPECT_EQ(vouchGivenChain(bundle, true, 9000).generation, 0);
}

TEST(CaBundleChains, PathMustEndAtASelfSignedCertificateOfTheList)
{
    const Certificate rootCa = root("chain root");
    const Certificate intermediate = makeCertificate({.commonName = "chain intermediate", .ca = true}, &rootCa);
    const Certificate leaf = leafOf(intermediate);

    // The intermediate did sign the leaf, but it is not self-signed, so the path has no valid end
    // until the root joins the list.
    EXPECT_FALSE(leafChainsToAnyCa(leaf.get(), certificateList({&intermediate}), std::nullopt));
    EXPECT_TRUE(leafChainsToAnyCa(leaf.get(), certificateList({&intermediate, &rootCa}), std::nullopt));
    EXPECT_FALSE(leafChainsToAnyCa(leaf.get(), {}, std::nullopt));
    EXPECT_FALSE(leafChainsToAnyCa(nullptr, certificateList({&rootCa}), std::nullopt));
    // The failed verifications above must leave nothing in OpenSSL's error queue.
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(CaBundleChains, DatesAreEnforcedUnlessIgnored)
{
    // The root was valid from ten days ago until yesterday, while the leaf is valid until
    // tomorrow. A refusal at the current time therefore comes from the root's dates alone.
    const Certificate expired = makeCertificate(
        {.commonName = "expired root", .ca = true, .notBeforeOffset = -10 * 86400, .notAfterOffset = -86400});
    const Certificate leaf =
        makeCertificate({.commonName = "leaf", .notBeforeOffset = -10 * 86400, .notAfterOffset = 86400}, &expired);
    const CertificateList list = certificateList({&expired});
    EXPECT_FALSE(leafChainsToAnyCa(leaf.get(), list, std::nullopt));
    EXPECT_TRUE(leafChainsToAnyCaIgnoringDates(leaf.get(), list));
    const CertificateFacts facts = describe(expired.get(), nullptr);
    // Ten seconds before the root expired, both certificates were valid, so the same list passes
    // when the check is made for that moment. The time comes from describe, which gives seconds
    // since 1970, the unit that the at parameter takes.
    EXPECT_TRUE(leafChainsToAnyCa(leaf.get(), list, facts.notAfter - 10));
}

TEST(CaBundleFacts, DescribeAndIdentity)
{
    const Certificate rootCa = root("facts root");
    const Certificate leaf = leafOf(rootCa);
    const CertificateFacts facts = describe(rootCa.get(), leaf.get());
    EXPECT_EQ(facts.subject, "/CN=facts root");
    // Issuer and subject are equal because the root is self-signed.
    EXPECT_EQ(facts.issuer, "/CN=facts root");
    EXPECT_TRUE(facts.isCa);
    EXPECT_TRUE(facts.signsLeaf);
    EXPECT_LT(facts.notBefore, facts.notAfter);
    // 90000 seconds, or 25 hours, is the validity period the factory gives when no offsets are
    // set.
    EXPECT_EQ(facts.notAfter - facts.notBefore, 86400 + 3600);
    EXPECT_EQ(facts.identity.rfind("x509-sha256:", 0), 0u);
    // The prefix has 12 characters and the hex digest of SHA-256 has 64.
    EXPECT_EQ(facts.identity.size(), 12u + 64u);

    // The roles are swapped: the leaf is no CA, and its key did not sign the root.
    const CertificateFacts ofLeaf = describe(leaf.get(), rootCa.get());
    EXPECT_FALSE(ofLeaf.isCa);
    EXPECT_FALSE(ofLeaf.signsLeaf);
    // Without a certificate the facts keep their defaults, even though a leaf is given.
    const CertificateFacts none = describe(nullptr, leaf.get());
    EXPECT_TRUE(none.subject.empty());
    EXPECT_EQ(none.notAfter, 0);
    EXPECT_TRUE(identityOf(nullptr).empty());
}
