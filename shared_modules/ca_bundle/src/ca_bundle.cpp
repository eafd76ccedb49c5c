// The CA bundle file: PEM certificates and the publication block parsed and rendered,
// content hashes, and whether the bundle vouches for a served leaf.
#include "ca_bundle/ca_bundle.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <ctime>
#include <span>

#include <text/hex.hpp>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace ca_bundle
{

// The one place where an X509 held by CertificatePtr is released; it is defined here so that users
// of the header need no more than the OpenSSL type names.
void X509Deleter::operator()(X509* certificate) const noexcept
{
    X509_free(certificate);
}

namespace
{

// OpenSSL takes non-const pointers where it only reads.
X509* mutableCertificate(const X509* certificate)
{
    // The cast is sound as long as callers pass the result to functions that leave the
    // certificate's content as it is, as the uses below do.
    return const_cast<X509*>(certificate);
}

// Scope guard for functions that report failure through their return value. OpenSSL queues errors
// per thread, so entries left behind here could be taken for the cause of a later, unrelated
// failure. The destructor empties the thread's whole queue on each return path, including entries
// that were there before the call.
struct ErrorQueueClearer
{
    ~ErrorQueueClearer() { ERR_clear_error(); }
};

struct BioDeleter
{
    void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

struct StoreDeleter
{
    void operator()(X509_STORE* store) const noexcept { X509_STORE_free(store); }
};
struct StoreContextDeleter
{
    void operator()(X509_STORE_CTX* context) const noexcept { X509_STORE_CTX_free(context); }
};

// Gives the digest as hex text, two characters a byte, so 32 bytes become 64 characters. An empty
// result means the digest failed, because even zero input bytes have a digest.
std::string sha256Text(const unsigned char* bytes, std::size_t length)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(bytes, length, digest, &digestLength, EVP_sha256(), nullptr) != 1)
    {
        return {};
    }
    return base::utils::hexOf(std::span(digest, digestLength));
}

std::optional<std::string> derOf(const X509* certificate)
{
    // The first call, without an output buffer, just measures the encoding.
    const int length = i2d_X509(certificate, nullptr);
    if (length <= 0)
    {
        return std::nullopt;
    }
    std::string der(static_cast<std::size_t>(length), '\0');
    // i2d_X509 moves the pointer it is given past the bytes written, so it gets a separate
    // variable while der keeps the start.
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    if (i2d_X509(certificate, &out) != length)
    {
        return std::nullopt;
    }
    return der;
}

// Renders a name in the slash form, such as "/CN=facts root". A name too long for the 256-byte
// buffer comes back shortened, so the text is for display and identityOf is what tells
// certificates apart.
std::string oneLineName(const X509_NAME* name)
{
    if (name == nullptr)
    {
        return {};
    }
    char buffer[256];
    if (X509_NAME_oneline(name, buffer, sizeof(buffer)) == nullptr)
    {
        return {};
    }
    return buffer;
}

// Converts to seconds since 1970 in UTC; timegm is used because mktime would apply the local time
// zone. A missing or unreadable time gives 0, the same value as the epoch itself.
int64_t secondsOf(const ASN1_TIME* time)
{
    std::tm broken {};
    if (time == nullptr || ASN1_TIME_to_tm(time, &broken) != 1)
    {
        return 0;
    }
    return static_cast<int64_t>(timegm(&broken));
}

// Lines of the file as the publication block sees them: cut at every LF,
// without trailing spaces, tabs and carriage returns; a final LF opens no
// further line.
std::vector<std::string_view> publicationLines(std::string_view text)
{
    // These are views into the caller's text, which must outlive them. Leading blanks stay, so "
    // ## Updated:" does not match a block line, while "##\r" becomes "##".
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size())
    {
        std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos)
        {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        const std::size_t kept = line.find_last_not_of(" \t\r");
        // A line of blanks alone is kept as an empty view, since dropping it would let the lines
        // around it count as neighbours in findBlock.
        lines.push_back(kept == std::string_view::npos ? std::string_view() : line.substr(0, kept + 1));
        start = next;
    }
    return lines;
}

// The value after the prefix's colon, past any spaces and tabs.
std::optional<std::string_view> blockValue(std::string_view line, std::string_view prefix)
{
    // A missing prefix gives nullopt, whereas a prefix with nothing after it gives an empty value.
    // findBlock accepts an empty hash, date or writer, but generationOf refuses an empty number.
    if (!line.starts_with(prefix))
    {
        return std::nullopt;
    }
    std::string_view value = line.substr(prefix.size());
    const std::size_t first = value.find_first_not_of(" \t");
    return first == std::string_view::npos ? std::string_view() : value.substr(first);
}

std::optional<int64_t> generationOf(std::string_view value)
{
    int64_t generation = 0;
    const char* end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, generation);
    // The whole value must be one decimal number in the int64_t range. "007" gives 7 and "-0"
    // gives 0; "+1" fails because from_chars takes no plus sign, "7a" because stop is not at the
    // end, and 9223372036854775808 because it overflows.
    if (value.empty() || error != std::errc() || stop != end || generation < 0)
    {
        return std::nullopt;
    }
    return generation;
}

// Returns the first complete and valid block, wherever it stands in the text. A candidate that
// fails a check does not end the search: the scan moves on by one line, so a valid block further
// down still counts.
std::optional<PublicationBlock> findBlock(std::string_view text)
{
    const std::vector<std::string_view> lines = publicationLines(text);
    // Written as i + 8 <= size because size - 8 would wrap around for a text of fewer than eight
    // lines.
    for (std::size_t i = 0; i + 8 <= lines.size(); ++i)
    {
        if (lines[i] != "##" || lines[i + 1] != "## Kelto CA bundle" || lines[i + 2] != "##"
            || lines[i + 7] != "##")
        {
            continue;
        }
        const auto publication = blockValue(lines[i + 3], "## Publication:");
        const auto content = blockValue(lines[i + 4], "## Content-SHA256:");
        const auto updated = blockValue(lines[i + 5], "## Updated:");
        const auto writtenBy = blockValue(lines[i + 6], "## Written by:");
        if (!publication || !content || !updated || !writtenBy)
        {
            continue;
        }
        const auto generation = generationOf(*publication);
        if (!generation)
        {
            continue;
        }
        return PublicationBlock {*generation, std::string(*content), std::string(*updated), std::string(*writtenBy)};
    }
    return std::nullopt;
}

// Shared by both public chain checks. Without a time in at, OpenSSL checks dates against the
// current clock. Allocation failures, a null entry in the list and a failed verification all come
// back as false, so the caller can't tell them apart.
bool chainsToAnyCa(const X509* leaf, const CertificateList& certificates, std::optional<int64_t> at, bool ignoreDates)
{
    const ErrorQueueClearer clearer;
    if (leaf == nullptr || certificates.empty())
    {
        return false;
    }
    std::unique_ptr<X509_STORE, StoreDeleter> store(X509_STORE_new());
    if (!store)
    {
        return false;
    }
    for (const auto& certificate : certificates)
    {
        // The store takes its own reference to the certificate, so the list keeps its ownership
        // and freeing the store leaves the list intact.
        if (!certificate || X509_STORE_add_cert(store.get(), certificate.get()) != 1)
        {
            return false;
        }
    }
    // Declared after the store so that it is destroyed first; the context uses the store without
    // owning it.
    std::unique_ptr<X509_STORE_CTX, StoreContextDeleter> context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), store.get(), mutableCertificate(leaf), nullptr) != 1)
    {
        return false;
    }
    if (at)
    {
        X509_STORE_CTX_set_time(context.get(), 0, static_cast<time_t>(*at));
    }
    if (ignoreDates)
    {
        X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_NO_CHECK_TIME);
    }
    return X509_verify_cert(context.get()) == 1;
}

// The checks run in the order of VouchVerdict and the first failure decides, so a bundle with both
// a wrong hash and seven certificates reports ContentMismatch. The chain test comes in as a
// callable, so its signature work is skipped when an earlier check has failed. A refusal carries
// generation 0; the bundle's own generation appears just with Vouched.
template<typename ChainCheck>
VouchResult vouchWith(const ParsedBundle& bundle, ChainCheck&& chains, uint64_t serialisedBytes)
{
    if (bundle.certificates.empty())
    {
        return {0, VouchVerdict::NoCertificates};
    }
    if (!bundle.publication)
    {
        return {0, VouchVerdict::NoPublicationBlock};
    }
    const std::string content = contentSha256(bundle.certificates);
    // An empty hash means the calculation failed, and it must not match a block whose own hash
    // value is empty. The comparison is exact, so upper-case hex digits do not match.
    if (content.empty() || content != bundle.publication->contentSha256)
    {
        return {0, VouchVerdict::ContentMismatch};
    }
    if (!chains())
    {
        return {0, VouchVerdict::LeafNotChained};
    }
    // Both limits are inclusive: six certificates and 8191 bytes still pass.
    if (bundle.certificates.size() > kMaxCertificates)
    {
        return {0, VouchVerdict::TooManyCertificates};
    }
    if (serialisedBytes > kMaxSerializedBytes)
    {
        return {0, VouchVerdict::TooLarge};
    }
    return {bundle.publication->generation, VouchVerdict::Vouched};
}

} // namespace

// Reads the certificates first and looks for the block after that, so a damaged bundle yields
// neither. Text without any PEM block is well formed with an empty list, and may still carry a
// publication block.
ParsedBundle parseBundle(std::string_view text)
{
    ParsedBundle result;
    if (text.empty())
    {
        result.wellFormed = true;
        return result;
    }
    // The memory stream takes an int length, and a negative one means "up to
    // a NUL": a longer view would be cut or read past its end.
    if (text.size() > static_cast<std::size_t>(INT_MAX))
    {
        return result;
    }
    const ErrorQueueClearer clearer;
    BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio)
    {
        return result;
    }
    // Blocks of other types, such as private keys, are skipped by the PEM reader. The loop ends
    // both at the end of the text and at a damaged certificate; the error queue tells which it
    // was.
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
    {
        result.certificates.emplace_back(certificate);
    }
    const unsigned long last = ERR_peek_last_error();
    // Finding no further start line is the normal end of the input. Another last error, for
    // example from bad base64, means that a certificate block could not be read.
    result.wellFormed = ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE;
    ERR_clear_error();
    if (!result.wellFormed)
    {
        // Certificates read before the damaged one are dropped too, so a caller can't mistake part
        // of a bundle for the whole.
        result.certificates.clear();
        return result;
    }
    result.publication = findBlock(text);
    return result;
}

// The titles, their order and the eight lines must stay in step with findBlock, or a written block
// is not found again. Values are copied as they are: a line feed inside one would shift the lines
// after it, and blanks at either end are lost on parsing.
std::string renderBlock(const PublicationBlock& block)
{
    std::string text = "##\n## Kelto CA bundle\n##\n## Publication: ";
    text += std::to_string(block.generation);
    text += "\n## Content-SHA256: ";
    text += block.contentSha256;
    text += "\n## Updated: ";
    text += block.updated;
    text += "\n## Written by: ";
    text += block.writtenBy;
    text += "\n##\n";
    return text;
}

std::string serializeCertificates(const CertificateList& certificates)
{
    const ErrorQueueClearer clearer;
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio)
    {
        return {};
    }
    for (const auto& certificate : certificates)
    {
        if (!certificate || PEM_write_bio_X509(bio.get(), certificate.get()) != 1)
        {
            return {};
        }
    }
    char* data = nullptr;
    // The bytes belong to the BIO and are copied into the returned string before it is freed. An
    // empty list writes nothing and so also gives an empty string.
    const long length = BIO_get_mem_data(bio.get(), &data);
    if (length <= 0 || data == nullptr)
    {
        return {};
    }
    return std::string(data, static_cast<std::size_t>(length));
}

// Hashes the DER encodings rather than the PEM text, which is why line wrapping and comments have
// no effect, and sorts them so that list order has none either. A repeated certificate does count
// again. An empty list is not a failure: it gives the digest of zero bytes.
std::string contentSha256(const CertificateList& certificates)
{
    const ErrorQueueClearer clearer;
    std::vector<std::string> encodings;
    encodings.reserve(certificates.size());
    for (const auto& certificate : certificates)
    {
        auto der = certificate ? derOf(certificate.get()) : std::nullopt;
        if (!der)
        {
            return {};
        }
        encodings.push_back(std::move(*der));
    }
    // std::string compares as unsigned bytes, shorter first on a common prefix.
    std::sort(encodings.begin(), encodings.end());
    std::string joined;
    // No separator is needed, since each DER encoding states its own length.
    for (const auto& der : encodings)
    {
        joined += der;
    }
    return sha256Text(reinterpret_cast<const unsigned char*>(joined.data()), joined.size());
}

std::string identityOf(const X509* certificate)
{
    const ErrorQueueClearer clearer;
    if (certificate == nullptr)
    {
        return {};
    }
    const auto der = derOf(certificate);
    if (!der)
    {
        return {};
    }
    const std::string digest = sha256Text(reinterpret_cast<const unsigned char*>(der->data()), der->size());
    return digest.empty() ? std::string() : "x509-sha256:" + digest;
}

CertificateFacts describe(const X509* certificate, const X509* leaf)
{
    CertificateFacts facts;
    if (certificate == nullptr)
    {
        return facts;
    }
    const ErrorQueueClearer clearer;
    facts.subject = oneLineName(X509_get_subject_name(certificate));
    facts.issuer = oneLineName(X509_get_issuer_name(certificate));
    facts.identity = identityOf(certificate);
    facts.notBefore = secondsOf(X509_get0_notBefore(certificate));
    facts.notAfter = secondsOf(X509_get0_notAfter(certificate));
    // X509_check_ca returns several positive codes for different kinds of CA evidence; all of them
    // count here.
    facts.isCa = X509_check_ca(mutableCertificate(certificate)) > 0;
    if (leaf != nullptr)
    {
        // The key is borrowed from the certificate and must not be freed. signsLeaf is a bare
        // signature test: names, dates and CA status play no part, so it can be true where
        // leafChainsToAnyCa is false.
        EVP_PKEY* key = X509_get0_pubkey(certificate);
        facts.signsLeaf = key != nullptr && X509_verify(mutableCertificate(leaf), key) == 1;
    }
    return facts;
}

bool leafChainsToAnyCa(const X509* leaf, const CertificateList& certificates, std::optional<int64_t> at)
{
    return chainsToAnyCa(leaf, certificates, at, false);
}

bool leafChainsToAnyCaIgnoringDates(const X509* leaf, const CertificateList& certificates)
{
    return chainsToAnyCa(leaf, certificates, std::nullopt, true);
}

VouchResult vouch(const ParsedBundle& bundle, const X509* leaf, uint64_t serialisedBytes, std::optional<int64_t> at)
{
    // The lambda captures by reference, which holds because vouchWith calls it before returning.
    return vouchWith(
        bundle, [&] { return leafChainsToAnyCa(leaf, bundle.certificates, at); }, serialisedBytes);
}

// For callers that already know the result of the chain test; the other checks and their order are
// the same as in vouch.
VouchResult vouchGivenChain(const ParsedBundle& bundle, bool chainValidates, uint64_t serialisedBytes)
{
    return vouchWith(
        bundle, [chainValidates] { return chainValidates; }, serialisedBytes);
}

} // namespace ca_bundle
