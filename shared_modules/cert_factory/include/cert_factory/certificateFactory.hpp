// The certificate maker of certificateFactory.cpp, for tests and benches of TLS code.
#pragma once

// Certificates made at test time with the TLS library: roots, intermediates
// and leaves with any subject alternative names, validity windows in the past
// or future, extended key usages and serials. Ed25519 keys by default, so a
// certificate's encoding has the same length every time it is made.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/types.h>

#include "ca_bundle/ca_bundle.hpp"

namespace portald::testsupport
{

struct KeyDeleter
{
    void operator()(EVP_PKEY* key) const noexcept;
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

struct SubjectAltName
{
    enum class Kind
    {
        Dns,
        IpAddress,
        Email,
        Uri,
        DirectoryName,
    };
    Kind kind;
    // The text of the name; for an address its raw bytes, for a directory
    // name the common name of that name.
    std::string value;

    static SubjectAltName dns(std::string name);
    // Dotted IPv4 or IPv6 text; throws when it is neither.
    static SubjectAltName ip(std::string_view text);
    static SubjectAltName rawIp(std::string bytes);
    static SubjectAltName email(std::string address);
    static SubjectAltName uri(std::string uri);
    static SubjectAltName directory(std::string commonName);
};

enum class KeyKind
{
    Ed25519,
    EcP256,
    Rsa2048,
};

struct CertificateRecipe
{
    std::string commonName {"test certificate"};
    std::string organization {};
    // basicConstraints CA:TRUE with keyCertSign; otherwise CA:FALSE.
    bool ca {false};
    // false leaves the basicConstraints extension out altogether.
    bool basicConstraints {true};
    // Seconds from now.
    int64_t notBeforeOffset {-3600};
    int64_t notAfterOffset {86400};
    // Absent: no subjectAltName extension.
    std::optional<std::vector<SubjectAltName>> sans {};
    // Short names such as "serverAuth" or "clientAuth"; empty: no extension.
    std::vector<std::string> extendedKeyUsage {};
    int64_t serial {1};
    // A comment extension of this many bytes, to size the encoding.
    std::size_t paddingBytes {0};
    KeyKind key {KeyKind::Ed25519};
};

struct Certificate
{
    ca_bundle::CertificatePtr certificate;
    KeyPtr key;

    X509* get() const { return certificate.get(); }
    // A second owning handle on the same certificate.
    ca_bundle::CertificatePtr share() const;
    std::string pem() const;
    std::string keyPem() const;
};

// Self-signed without an issuer; throws std::runtime_error when the TLS
// library refuses a step.
Certificate makeCertificate(const CertificateRecipe& recipe, const Certificate* issuer = nullptr);

ca_bundle::CertificateList certificateList(std::initializer_list<const Certificate*> certificates);

std::string pemOf(const X509* certificate);

void writeFile(const std::filesystem::path& path, std::string_view content);

} // namespace portald::testsupport
