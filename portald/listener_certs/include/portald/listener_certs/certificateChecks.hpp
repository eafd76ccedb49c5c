// The certificate checks of certificateChecks.cpp, for the CA source and the status log.
#pragma once

// Questions asked of the served certificate and the CA bundle. None throws
// for a bad certificate; each clears the thread's TLS error queue.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <openssl/types.h>

#include "ca_bundle/ca_bundle.hpp"

namespace portald::http
{

struct ChainCheck
{
    // Absent when no check ran.
    std::optional<bool> valid;
    std::string error;
};

// One-line form, at most 255 characters; empty for no certificate.
std::string subjectOfCertificate(const X509* certificate);

// Negative once expired: -1 within a day after notAfter, 0 within a day before.
std::optional<int32_t> daysUntilExpiry(const X509* certificate);

// Only the signature counts, not validity times or CA flags.
bool caSignsLeaf(const X509* leaf, const X509* ca);

// As the listener's own TLS stack accepts it: every certificate of the list
// is an anchor, partial chains count, the TLS server purpose is required.
ChainCheck chainValidates(const X509* leaf,
                          const ca_bundle::CertificateList& certificates,
                          std::optional<int64_t> at);

// Whether some subject alternative name is one an agent could dial: not a
// loopback address, not one of the local names.
bool leafHasUsableSan(const X509* leaf, const std::vector<std::string>& localNames);
bool leafHasUsableSan(const X509* leaf);

// "localhost", "localhost.localdomain", the host name and its short form.
std::vector<std::string> localHostNames();

} // namespace portald::http
