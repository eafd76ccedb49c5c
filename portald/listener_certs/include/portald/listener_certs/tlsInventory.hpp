// The TLS inventory document of tlsInventory.cpp, rendered for the administration socket.
#pragma once
// The TLS inventory document the administration socket serves, from the
// server's listener certificate and CA snapshot.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ca_bundle/ca_bundle.hpp"
#include "portald/listener_certs/boundedRead.hpp"
#include "portald/listener_certs/caCertificateSnapshot.hpp"
#include "portald/listener_certs/certificateDescriptor.hpp"

namespace portald::http
{

// The certificate the listener loaded at start.
struct ListenerCertificate
{
    CertificateDescriptor description;
    std::chrono::system_clock::time_point loadedAt;
    std::string certificatePath;
};

// What the administration socket's "/tls" document shows.
struct TlsInventory
{
    std::optional<ListenerCertificate> listener;
    std::string caCertificatePath;
    std::string servedPem;
    std::optional<bool> matchesActiveLeaf;
    std::optional<bool> chainValid;
    std::string chainError;
    std::string caSubject;
    uint64_t certificatesCount {0};
    std::vector<CaCertificateEntry> certificates;
    std::string contentSha256;
    ReadFailure lastReadFailure;
    uint64_t consecutiveReadFailures {0};
    bool readFailing {false};
    // The generation the CA certificate source announces; 0 for none.
    int64_t generation {0};
    ca_bundle::VouchVerdict verdict {ca_bundle::VouchVerdict::NoCertificates};
    std::optional<ca_bundle::PublicationBlock> publication;
    uint64_t serializedBytes {0};
    std::string fileSha256;
};

// Copies the CA state of a snapshot into the inventory.
void copyCaSnapshot(const CaCertificateSnapshot& snapshot, TlsInventory& inventory);

// One compact JSON object with the keys in the document's order. Throws the
// JSON library's type error for a text that is not valid UTF-8.
std::string renderTlsInventory(const TlsInventory& inventory, std::chrono::system_clock::time_point evaluatedAt);

} // namespace portald::http
