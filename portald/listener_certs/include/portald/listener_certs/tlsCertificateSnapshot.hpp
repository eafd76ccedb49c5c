// TlsCertificateSnapshot, written by the certificate monitor, read by the diagnostics.
#pragma once
// The certificate status the monitor records at each check; the server's
// diagnostics and the status log read it.

#include <cstdint>
#include <optional>
#include <string>

#include "portald/listener_certs/boundedRead.hpp"

namespace portald::http
{

// The served certificate and the CA bundle at one check.
struct TlsCertificateSnapshot
{
    std::optional<int32_t> expiresInDays;
    // Absent until a bundle with certificates was judged against a served
    // certificate; whether it validates as an agent would check it.
    std::optional<bool> caMatchesLeaf;
    // The monitor check that recorded this status; 0 until recorded.
    uint64_t checkNumber {0};
    std::string leafSubject;
    std::string caSubject;
    std::optional<bool> chainValid;
    std::string chainError;
    // Meaningful only while readFailing.
    ReadFailure lastReadFailure;
    uint64_t consecutiveReadFailures {0};
    bool readFailing {false};
};

} // namespace portald::http
