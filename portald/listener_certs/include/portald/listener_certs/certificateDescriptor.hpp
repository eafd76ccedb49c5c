// describeCertificate of certificateDescriptor.cpp, for the inventory and the CA snapshot.
#pragma once
// The description of one certificate that the TLS inventory and the CA snapshot share.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <openssl/types.h>

namespace portald::http
{

// One certificate as the TLS inventory shows it.
struct CertificateDescriptor
{
    std::string subject;
    std::string issuer;
    std::vector<std::string> sans;
    int64_t notBefore {0};
    int64_t notAfter {0};
    std::string serial;
    std::string fingerprint;

    bool operator==(const CertificateDescriptor&) const = default;
};

// Names in RFC 2253 form with UTF-8 kept, DNS and IP names in certificate
// order, the serial as "0x" and lowercase hex. Absent when there is no
// certificate or a validity time cannot be read.
std::optional<CertificateDescriptor> describeCertificate(const X509* certificate);

} // namespace portald::http
