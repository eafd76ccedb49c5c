// Turns the certificate and CA bundle status into log lines, and builds the
// daily and minute jobs the certificate monitor runs.
#include "certificateStatusLog.hpp"

#include <string>

#include "portald/listener_certs/boundedRead.hpp"
#include "serverLog.hpp"

namespace portald::http
{

// Judges one snapshot in a fixed order: certificate expiry, then whether the bundle could be read,
// then the chain. The expiry part never returns early, so a certificate near its end is reported
// even when the bundle is unusable. The optional fields count as three states: empty means there
// is no verdict, which is not the same as false.
void logCertificateStatus(const TlsCertificateSnapshot& status,
                          const std::string& certificatePath,
                          const std::string& caCertificatePath)
{
    // Only the logging is skipped here: the daily job still takes its snapshot, delivers the
    // record events and returns the status.
    if (!Log::hasLogFunction())
    {
        return;
    }
    const auto& logger = serverLogger();
    const char* cert = certificatePath.c_str();
    const char* ca = caCertificatePath.c_str();
    if (status.expiresInDays)
    {
        // Worked values: -1 logs the error, 0 and 29 log the warning, 30 logs nothing. An empty
        // expiresInDays logs nothing either.
        const int days = *status.expiresInDays;
        if (days < 0)
        {
            Log::error(logger,
                       "The TLS certificate '%s' has expired; agents that verify the manager certificate will reject "
                       "the connection until it is renewed.",
                       KELTO_LOG_SITE,
                       cert);
        }
        else if (days < 30)
        {
            Log::warning(logger,
                         "The TLS certificate '%s' expires in %d day(s); renew it to avoid an outage for agents that "
                         "verify the manager certificate.",
                         KELTO_LOG_SITE,
                         cert,
                         days);
        }
    }
    // Each branch below must return when caMatchesLeaf is empty, because the chain check after
    // them dereferences it without testing again.
    if (status.readFailing)
    {
        const auto description = describeReadFailure(status.lastReadFailure, CaCertificateSource::kBundleReadCap);
        // This tests whether a verdict exists, not whether it is true. A failing read without a
        // verdict leaves no bundle to serve, hence the 404.
        if (!status.caMatchesLeaf)
        {
            Log::warning(logger,
                         "CA certificate '%s' %s; GET /cacerts will answer 404 until it is restored.",
                         KELTO_LOG_SITE,
                         ca,
                         description.c_str());
            return;
        }
        // No return here: the last bundle read is still being served, so its chain is judged below
        // and one call may log both this warning and a chain line.
        Log::warning(logger,
                     "CA certificate '%s' %s (%llu consecutive failed read(s)); GET /cacerts keeps serving the last "
                     "bundle read from it until the file is readable again.",
                     KELTO_LOG_SITE,
                     ca,
                     description.c_str(),
                     static_cast<unsigned long long>(status.consecutiveReadFailures));
    }
    else if (!status.caMatchesLeaf)
    {
        Log::warning(logger,
                     "CA certificate '%s' carries no certificate; GET /cacerts will answer 404 until it is restored.",
                     KELTO_LOG_SITE,
                     ca);
        return;
    }
    // The value itself is read here, and both empty cases have returned by now. False means a
    // bundle is present but does not match, which is answered 503 rather than 404.
    if (!*status.caMatchesLeaf)
    {
        Log::error(logger,
                   "The served certificate '%s' does not chain to the configured CA '%s' (subjects: CA '%s', "
                   "certificate '%s'); GET /cacerts will answer 503 and agents cannot bootstrap trust from this "
                   "manager until the CA and the certificate match. A CA that merely signs the certificate is not "
                   "enough: it must be the self-signed anchor the certificate's own chain ends at, still within its "
                   "validity window and marked CA:TRUE.",
                   KELTO_LOG_SITE,
                   cert,
                   ca,
                   status.caSubject.c_str(),
                   status.leafSubject.c_str());
        // Explains an apparent contradiction: validation passed although the match failed. An
        // empty chainValid counts as false, so the line is left out when validation gave no
        // verdict.
        if (status.chainValid.value_or(false))
        {
            Log::info(logger,
                      "The served certificate '%s' validates through the configured CA '%s' only because a "
                      "certificate of it is treated as a trust anchor without being self-signed; GET /cacerts "
                      "refuses it all the same, because an agent's own OpenSSL will not do that -- the bundle must "
                      "carry the self-signed root the certificate chains to.",
                      KELTO_LOG_SITE,
                      cert,
                      ca);
        }
    }
    else if (status.chainValid && !*status.chainValid)
    {
        // Reached only when the CA matches, so the fault lies in validation as a server
        // certificate. An empty chainValid stays silent instead of being taken for a failure.
        Log::warning(logger,
                     "The served certificate '%s' chains to the configured CA '%s', but validating it as a SERVER "
                     "certificate fails (%s); a verifying agent that pins this CA will reject the handshake -- check "
                     "the certificate's extended key usage, its validity dates and the CA constraints of the "
                     "certificates involved.",
                     KELTO_LOG_SITE,
                     cert,
                     ca,
                     status.chainError.c_str());
    }
}

void emitCaRecordLine(RecordEventLevel level, std::string_view text)
{
    if (!Log::hasLogFunction())
    {
        return;
    }
    // A string_view need not end in a null character, which %s relies on, so the text is copied
    // first. Passing it as an argument and not as the format keeps a percent sign in it literal.
    const std::string line(text);
    if (level == RecordEventLevel::Warning)
    {
        Log::warning(serverLogger(), "%s", KELTO_LOG_SITE, line.c_str());
    }
    else
    {
        Log::info(serverLogger(), "%s", KELTO_LOG_SITE, line.c_str());
    }
}

// The job shares ownership of the leaf, the source and the mailbox, so they live as long as any
// copy of it does.
std::function<TlsCertificateSnapshot()> makeCertificateStatusJob(std::shared_ptr<X509> leaf,
                                                                 std::string certificatePath,
                                                                 std::string caCertificatePath,
                                                                 std::shared_ptr<CaCertificateSource> source,
                                                                 std::shared_ptr<CaRecordEventMailbox> mailbox)
{
    return [leaf = std::move(leaf),
            certificatePath = std::move(certificatePath),
            caCertificatePath = std::move(caCertificatePath),
            source = std::move(source),
            mailbox = std::move(mailbox)]()
    {
        // One snapshot serves both the log and the returned status, so the two cannot disagree.
        const auto status = statusFrom(leaf.get(), source->snapshot());
        logCertificateStatus(status, certificatePath, caCertificatePath);
        deliverAndPersistRecordEvents(*source, *mailbox, emitCaRecordLine);
        return status;
    };
}

// Unlike the daily job, this one drops the snapshot and logs no status lines, so a lasting problem
// is not repeated at every run; only record events are written.
std::function<void()> makeCaRefreshJob(std::shared_ptr<CaCertificateSource> source,
                                       std::shared_ptr<CaRecordEventMailbox> mailbox)
{
    return [source = std::move(source), mailbox = std::move(mailbox)]()
    {
        (void)source->snapshot();
        // Comes after the snapshot, so that events raised by that read go out in this run and not
        // the next.
        deliverAndPersistRecordEvents(*source, *mailbox, emitCaRecordLine);
    };
}

} // namespace portald::http
