// The certificate status log of certificateStatusLog.cpp, private to the HTTPS server.
#pragma once
// What the operator is told about the served certificate and the CA bundle, and
// the monitor jobs that re-judge them; the server and the TLS context use it.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "portald/listener_certs/caCertificateSource.hpp"
#include "portald/listener_certs/caRecordEvent.hpp"
#include "portald/listener_certs/caRecordEventMailbox.hpp"
#include "portald/listener_certs/tlsCertificateSnapshot.hpp"

namespace portald::http
{

// Expiry, CA bundle reading and chain lines for the operator.
void logCertificateStatus(const TlsCertificateSnapshot& status,
                          const std::string& certificatePath,
                          const std::string& caCertificatePath);

// Sink of the CA record event lines.
void emitCaRecordLine(RecordEventLevel level, std::string_view text);

// The monitor's daily job: re-judge, log, deliver and persist the record events.
std::function<TlsCertificateSnapshot()> makeCertificateStatusJob(std::shared_ptr<X509> leaf,
                                                                 std::string certificatePath,
                                                                 std::string caCertificatePath,
                                                                 std::shared_ptr<CaCertificateSource> source,
                                                                 std::shared_ptr<CaRecordEventMailbox> mailbox);

// The monitor's minute job: re-read the bundle and deliver the record events.
std::function<void()> makeCaRefreshJob(std::shared_ptr<CaCertificateSource> source,
                                       std::shared_ptr<CaRecordEventMailbox> mailbox);

} // namespace portald::http
