// The CA bundle calls of ca_bundle.cpp, for the agent listener and the certificate tool.
#pragma once

// The CA bundle file: PEM certificates with an eight-line "## " publication
// block. The agent listener and the certificate tool both read and write it
// through these functions, so both sides agree on every rule.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/types.h>

namespace ca_bundle
{

struct X509Deleter
{
    void operator()(X509* certificate) const noexcept;
};

using CertificatePtr = std::unique_ptr<X509, X509Deleter>;
using CertificateList = std::vector<CertificatePtr>;

struct PublicationBlock
{
    int64_t generation {0};
    std::string contentSha256;
    std::string updated;
    std::string writtenBy;

    bool operator==(const PublicationBlock&) const = default;
};

struct ParsedBundle
{
    CertificateList certificates;
    // The certificate blocks were read to the end without a damaged one.
    bool wellFormed {false};
    std::optional<PublicationBlock> publication;
};

struct CertificateFacts
{
    std::string subject;
    std::string issuer;
    std::string identity;
    int64_t notBefore {0};
    int64_t notAfter {0};
    bool isCa {false};
    bool signsLeaf {false};
};

// In the order in which a vouch tests them.
enum class VouchVerdict : int32_t
{
    Vouched = 0,
    NoCertificates = 1,
    NoPublicationBlock = 2,
    ContentMismatch = 3,
    LeafNotChained = 4,
    TooManyCertificates = 5,
    TooLarge = 6,
};

struct VouchResult
{
    int64_t generation {0};
    VouchVerdict verdict {VouchVerdict::NoCertificates};
};

inline constexpr std::size_t kMaxCertificates = 6;
inline constexpr uint64_t kMaxSerializedBytes = 8191;

ParsedBundle parseBundle(std::string_view text);

std::string renderBlock(const PublicationBlock& block);

// The PEM blocks alone, in list order; empty when any cannot be written.
std::string serializeCertificates(const CertificateList& certificates);

// Independent of order, wrapping and surrounding text; empty on failure.
std::string contentSha256(const CertificateList& certificates);

// "x509-sha256:" and the SHA-256 of the DER encoding; empty on failure.
std::string identityOf(const X509* certificate);

CertificateFacts describe(const X509* certificate, const X509* leaf);

// As an agent's TLS library checks: the path must end at a self-signed
// certificate of the list (no partial chains), with no purpose required.
bool leafChainsToAnyCa(const X509* leaf,
                       const CertificateList& certificates,
                       std::optional<int64_t> at);
bool leafChainsToAnyCaIgnoringDates(const X509* leaf, const CertificateList& certificates);

// serialisedBytes is the length of serializeCertificates of the bundle's
// certificates, not the length of the file.
VouchResult vouch(const ParsedBundle& bundle,
                  const X509* leaf,
                  uint64_t serialisedBytes,
                  std::optional<int64_t> at);
VouchResult vouchGivenChain(const ParsedBundle& bundle, bool chainValidates, uint64_t serialisedBytes);

} // namespace ca_bundle
