// CaCertificateSnapshot, filled by CaCertificateSource, read by /cacerts and the inventory.
#pragma once
// The CA bundle's state as one copy; the CA source fills it, the server hands it
// to GET /cacerts and the TLS inventory.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ca_bundle/ca_bundle.hpp"
#include "portald/listener_certs/boundedRead.hpp"
#include "portald/listener_certs/certificateDescriptor.hpp"

namespace portald::http
{

// One bundle certificate: its description (empty texts and 0 times when it
// has none) and whether the served leaf's signature verifies with it.
struct CaCertificateEntry : CertificateDescriptor
{
    bool signsActiveLeaf {false};
};

struct ReadFailureState
{
    ReadFailure failure;
    // Reads failed in a row.
    uint64_t consecutive {0};
};

// The CA bundle as the CA certificate source last read and judged it.
struct CaCertificateSnapshot
{
    // The bundle's certificates as "GET /cacerts" serves them.
    std::string pem;
    // As an agent validates the served leaf: dates enforced, no partial chain.
    std::optional<bool> matchesActiveLeaf;
    // As the listener's TLS stack validates it.
    std::optional<bool> chainValid;
    std::string chainError;
    // One-line subjects joined with ", ".
    std::string caSubjects;
    uint64_t certificatesCount {0};
    std::vector<CaCertificateEntry> certificates;
    std::string contentSha256;
    // Present while the latest read of the file failed.
    std::optional<ReadFailureState> lastReadFailure;
    // The vouched generation; 0 unless the verdict is Vouched.
    int64_t publication {0};
    ca_bundle::VouchVerdict verdict {ca_bundle::VouchVerdict::NoCertificates};
    std::optional<ca_bundle::PublicationBlock> block;
    uint64_t serializedBytes {0};
    // SHA-256 of the whole file as read.
    std::string fileSha256;
};

} // namespace portald::http
