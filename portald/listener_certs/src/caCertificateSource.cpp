// The CA bundle behind GET /cacerts and the TLS inventory: read, parsed when its
// bytes change, judged against the served leaf, and its publication generation
// kept in step with the record file. The server's monitor refreshes it.
#include "portald/listener_certs/caCertificateSource.hpp"

#include <cstring>
#include <ctime>

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "portald/listener_certs/certificateChecks.hpp"
#include "portald/listener_certs/certificateDescriptor.hpp"
#include "portald/listener_certs/textFormats.hpp"

namespace portald::http
{

namespace
{

// Just under a second, so that a caller asking once a second gets a fresh read each time.
constexpr int64_t kDescriptorRefreshNs = 999'999'999;

// Adds a clause only for a certificate outside its window and leaves text alone otherwise. A date
// of 0 counts as unknown and is not reported, and a certificate whose notAfter equals now is not
// yet expired.
void appendValidityProblem(std::string& text, const char* label, const X509* certificate, int64_t now)
{
    const ca_bundle::CertificateFacts facts = ca_bundle::describe(certificate, nullptr);
    std::string suffix;
    if (facts.notAfter != 0 && facts.notAfter < now)
    {
        suffix = "expired at " + rfc3339Utc(facts.notAfter);
    }
    else if (facts.notBefore != 0 && facts.notBefore > now)
    {
        suffix = "not valid until " + rfc3339Utc(facts.notBefore);
    }
    if (suffix.empty())
    {
        return;
    }
    if (!text.empty())
    {
        text += "; ";
    }
    text += std::string(label) + " '" + subjectOfCertificate(certificate) + "' " + suffix;
}

// Explains a chain that holds only when validity dates are ignored: the leaf
// and every bundle CA on its issuer path that is outside its window.
std::string describeValidityProblems(const X509* leaf, const ca_bundle::CertificateList& bundle, int64_t now)
{
    std::string text;
    if (leaf == nullptr)
    {
        return text;
    }
    appendValidityProblem(text, "certificate", leaf, now);
    // A work list of issuer names still to be looked up. CAs are matched by name and not by
    // signature, so if two bundle CAs share the wanted subject, both are examined.
    std::vector<const X509_NAME*> issuers {X509_get_issuer_name(leaf)};
    std::vector<bool> visited(bundle.size(), false);
    while (!issuers.empty())
    {
        const X509_NAME* name = issuers.back();
        issuers.pop_back();
        for (std::size_t i = 0; i < bundle.size(); ++i)
        {
            const X509* certificate = bundle[i].get();
            // The visited flags end the walk when CAs name each other as issuer: with A issued by
            // B and B by A, each is handled once. The leaf may itself be in the list and must not
            // be described twice.
            if (visited[i] || certificate == leaf || X509_NAME_cmp(X509_get_subject_name(certificate), name) != 0)
            {
                continue;
            }
            visited[i] = true;
            appendValidityProblem(text, "CA", certificate, now);
            // A certificate that names itself as issuer ends its path; there is no further name to
            // look up.
            if (X509_NAME_cmp(X509_get_issuer_name(certificate), X509_get_subject_name(certificate)) != 0)
            {
                issuers.push_back(X509_get_issuer_name(certificate));
            }
        }
    }
    return text;
}

// A missing or undecodable extension gives null and so counts as not a CA. The error queue is
// cleared because a failed decode can leave entries that a later OpenSSL caller on this thread
// would take for its own.
bool hasCaBasicConstraint(const X509* certificate)
{
    auto* constraints = static_cast<BASIC_CONSTRAINTS*>(
        X509_get_ext_d2i(certificate, NID_basic_constraints, nullptr, nullptr));
    const bool ca = constraints != nullptr && constraints->ca != 0;
    BASIC_CONSTRAINTS_free(constraints);
    ERR_clear_error();
    return ca;
}

} // namespace

// An empty read function or steady clock is replaced by the real one here. An empty wall clock
// stays empty, and verificationNow then falls back to the system time.
CaCertificateSource::CaCertificateSource(std::string bundlePath,
                                         X509* leaf,
                                         ReadFunction read,
                                         common::SteadyClock steadyNow,
                                         const LoadOutcome& initialRecord,
                                         std::shared_ptr<CaPublicationRecord> record,
                                         std::shared_ptr<CaRecordEventMailbox> mailbox,
                                         common::SystemClock wallNow)
    : m_bundlePath(std::move(bundlePath))
    , m_read(read ? std::move(read) : ReadFunction(readFileBounded))
    , m_steadyNow(steadyNow ? std::move(steadyNow) : common::SteadyClock(common::steadyNowNs))
    , m_wallNow(std::move(wallNow))
    , m_record(std::move(record))
    , m_mailbox(std::move(mailbox))
{
    // Takes a reference of its own, so the caller may release the leaf. Without a leaf m_leaf
    // stays empty, and judgeLocked leaves the chain results unset instead of false.
    if (leaf != nullptr && X509_up_ref(leaf) == 1)
    {
        m_leaf.reset(leaf);
    }
    // Seeds the comparison in applyRecord with what the previous run stored, so an unchanged
    // bundle is not announced again after a restart.
    if (initialRecord.status == LoadStatus::Loaded)
    {
        m_recorded = {initialRecord.bundlePath, initialRecord.fileSha256, initialRecord.publication};
    }
    // A record that could not be read or made no sense says nothing about
    // what agents were told.
    m_recordTrusted =
        initialRecord.status != LoadStatus::Unreadable && initialRecord.status != LoadStatus::Malformed;
}

// Reads the bundle file on each call; only descriptor() limits how often that happens.
CaCertificateSnapshot CaCertificateSource::snapshot()
{
    if (m_bundlePath.empty())
    {
        return {};
    }
    const std::lock_guard lock(m_mutex);
    return snapshotLocked();
}

uint64_t CaCertificateSource::parses()
{
    const std::lock_guard lock(m_mutex);
    return m_parsesCount;
}

// Answers from the cached state between refreshes, so frequent callers do not cause a file read
// each time. An empty result means there is no bundle content to serve.
std::optional<int64_t> CaCertificateSource::descriptor()
{
    if (m_bundlePath.empty())
    {
        return std::nullopt;
    }
    const std::lock_guard lock(m_mutex);
    const int64_t now = m_steadyNow();
    // An age of exactly 999,999,999 ns still uses the cache and 1,000,000,000 ns does not. The
    // flag is needed because before the first refresh there is no time to compare with.
    if (!m_descriptorRefreshed || now - m_descriptorRefreshedAt > kDescriptorRefreshNs)
    {
        snapshotLocked();
        m_descriptorRefreshed = true;
        // This is the time taken before the read, so a slow read counts towards the age of the
        // result.
        m_descriptorRefreshedAt = now;
    }
    if (m_current.certificatesCount == 0 || m_current.pem.empty())
    {
        return std::nullopt;
    }
    return m_current.publication;
}

// Copies the first CA, in bundle order, that carries the leaf on its own. Returns the number of
// bytes copied, 0 when there is none, or -1 when the buffer is too small. No terminating zero is
// written, so the caller must use the length.
int32_t CaCertificateSource::leafSignerPem(char* buffer, std::size_t capacity)
{
    if (buffer == nullptr || capacity == 0)
    {
        return 0;
    }
    // Works on a copy, so m_mutex is held only for the refresh and not for the parsing and chain
    // checks that follow.
    const CaCertificateSnapshot current = snapshot();
    if (current.pem.empty() || !m_leaf)
    {
        return 0;
    }
    const ca_bundle::ParsedBundle parsed = ca_bundle::parseBundle(current.pem);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    for (const auto& certificate : parsed.certificates)
    {
        ca_bundle::CertificateList alone;
        alone.emplace_back(certificate.get());
        // Two lists now hold the same certificate and each drops a reference when destroyed, so
        // the count has to go up by one.
        X509_up_ref(certificate.get());
        const ca_bundle::CertificateFacts facts = ca_bundle::describe(certificate.get(), nullptr);
        // Checking against a list of one shows that this very CA carries the leaf; with the full
        // bundle another CA could be the reason for success. A CA with an unknown date (0) is
        // passed over as well.
        if (!ca_bundle::leafChainsToAnyCa(m_leaf.get(), alone, now) || !hasCaBasicConstraint(certificate.get())
            || facts.notBefore == 0 || facts.notAfter == 0 || facts.notBefore > now || now > facts.notAfter)
        {
            continue;
        }
        const std::string pem = ca_bundle::serializeCertificates(alone);
        if (pem.empty())
        {
            return 0;
        }
        if (pem.size() > capacity)
        {
            return -1;
        }
        std::memcpy(buffer, pem.data(), pem.size());
        return static_cast<int32_t>(pem.size());
    }
    return 0;
}

std::vector<CaRecordEvent> CaCertificateSource::drainRecordEvents()
{
    return m_mailbox ? m_mailbox->drain() : std::vector<CaRecordEvent> {};
}

// The caller must hold m_mutex. A failed read and unchanged bytes both keep the parsed bundle and
// only judge it again, because validity windows open and close with time. Only new bytes are
// parsed and reach the record.
CaCertificateSnapshot CaCertificateSource::snapshotLocked()
{
    std::string text;
    const ReadResult read = m_read(m_bundlePath, kBundleReadCap, text);
    if (read.cause != ReadCause::Ok)
    {
        // The last good content stays served.
        ++m_consecutiveReadFailures;
        // The count grows with each failure in a row and goes back to 0 on the next good read, so
        // failures, success, failure ends at 1.
        m_current.lastReadFailure = ReadFailureState {read, m_consecutiveReadFailures};
        judgeLocked(true);
        return m_current;
    }
    m_consecutiveReadFailures = 0;
    const std::string digest = sha256Hex(text);
    if (digest == m_lastContentSha256)
    {
        m_current.lastReadFailure.reset();
        judgeLocked(true);
        return m_current;
    }
    ca_bundle::ParsedBundle parsed = ca_bundle::parseBundle(text);
    // The order matters: judgeLocked reads m_bundle and the serialized size set here, and
    // applyRecord acts on the verdict that judgeLocked leaves. Replacing m_current also drops an
    // earlier read failure.
    m_current = buildLocked(parsed);
    m_bundle = std::move(parsed);
    m_current.fileSha256 = digest;
    judgeLocked(false);
    applyRecord(digest, m_current);
    // Remembered only after the steps above, so if one of them throws, the next refresh does not
    // take these bytes as already handled.
    m_lastContentSha256 = digest;
    ++m_parsesCount;
    return m_current;
}

// Returns an empty snapshot when there are no certificates or they cannot be serialized, and its
// count of 0 makes descriptor() and applyRecord treat it as nothing to serve.
CaCertificateSnapshot CaCertificateSource::buildLocked(const ca_bundle::ParsedBundle& parsed) const
{
    CaCertificateSnapshot built;
    if (parsed.certificates.empty())
    {
        return built;
    }
    built.pem = ca_bundle::serializeCertificates(parsed.certificates);
    if (built.pem.empty())
    {
        return {};
    }
    built.certificatesCount = parsed.certificates.size();
    built.contentSha256 = ca_bundle::contentSha256(parsed.certificates);
    for (const auto& certificate : parsed.certificates)
    {
        CaCertificateEntry entry;
        // A certificate that cannot be described still gets its entry with default fields, so the
        // entries match the bundle in number and order.
        if (auto description = describeCertificate(certificate.get()))
        {
            static_cast<CertificateDescriptor&>(entry) = std::move(*description);
        }
        entry.signsActiveLeaf = caSignsLeaf(m_leaf.get(), certificate.get());
        built.certificates.push_back(std::move(entry));
        if (!built.caSubjects.empty())
        {
            built.caSubjects += ", ";
        }
        built.caSubjects += subjectOfCertificate(certificate.get());
    }
    built.block = parsed.publication;
    // The size of the PEM written anew from the certificates, which may differ from the size of
    // the file. This is the figure passed on for vouching.
    built.serializedBytes = built.pem.size();
    return built;
}

int64_t CaCertificateSource::verificationNow() const
{
    return m_wallNow ? common::epochSeconds(m_wallNow()) : static_cast<int64_t>(std::time(nullptr));
}

// Refreshes the verdict and chain fields of m_current from m_bundle; the caller must hold m_mutex.
// Pass true when the bytes are the same as at the last judgement, which allows a chain event, and
// false after a new parse. An unset chain result means it was not judged, which differs from
// false.
void CaCertificateSource::judgeLocked(bool rejudge)
{
    if (m_bundle.certificates.empty())
    {
        m_current.matchesActiveLeaf.reset();
        m_current.chainValid.reset();
        m_current.chainError.clear();
        m_current.publication = 0;
        m_current.verdict = ca_bundle::VouchVerdict::NoCertificates;
        return;
    }
    // Both old values must be taken before they are overwritten below; the event needs them to
    // tell a change and name the former generation.
    const std::optional<bool> previousMatch = m_current.matchesActiveLeaf;
    const int64_t previousPublication = m_current.publication;
    // Read once, so that with a wall clock given both chain checks judge the same instant.
    const std::optional<int64_t> at =
        m_wallNow ? std::optional<int64_t>(common::epochSeconds(m_wallNow())) : std::nullopt;

    const bool chains = m_leaf && ca_bundle::leafChainsToAnyCa(m_leaf.get(), m_bundle.certificates, at);
    const ca_bundle::VouchResult vouched = ca_bundle::vouchGivenChain(m_bundle, chains, m_current.serializedBytes);
    m_current.publication = vouched.generation;
    m_current.verdict = vouched.verdict;
    if (!m_leaf)
    {
        m_current.matchesActiveLeaf.reset();
        m_current.chainValid.reset();
        m_current.chainError.clear();
        return;
    }
    m_current.matchesActiveLeaf = chains;
    const ChainCheck check = chainValidates(m_leaf.get(), m_bundle.certificates, at);
    m_current.chainValid = check.valid;
    m_current.chainError = check.error;

    // A validity window that closed or opened while the file stayed the
    // same; a changed file is reported by applyRecord.
    if (rejudge && m_mailbox && previousMatch && *previousMatch != chains)
    {
        // Reached only when the answer flips: true to false is ChainLost, false to true is
        // ChainRestored. A first judgement has no previous answer and so reports nothing.
        CaRecordEvent event;
        event.kind = chains ? CaRecordEventKind::ChainRestored : CaRecordEventKind::ChainLost;
        event.bundlePath = m_bundlePath;
        event.recordPath = m_record ? m_record->path() : std::string();
        event.previousGeneration = previousPublication;
        event.generation = m_current.publication;
        if (!chains)
        {
            event.detail = describeValidityProblems(m_leaf.get(), m_bundle.certificates, verificationNow());
        }
        post(std::move(event));
    }
}

// Compares the judged snapshot with the last entry, notes a new entry for writing and posts at
// most one event. It needs m_mutex held and the verdict already set, and does no disk work itself.
void CaCertificateSource::applyRecord(const std::string& fileSha256, const CaCertificateSnapshot& snapshot)
{
    using ca_bundle::VouchVerdict;
    if ((!m_record && !m_mailbox) || snapshot.certificatesCount == 0 || snapshot.pem.empty())
    {
        return;
    }
    // An empty digest in m_recorded marks that no earlier entry exists.
    const bool known = !m_recorded.fileSha256.empty();
    // Must be read before the flag is set below. An unreadable or malformed record therefore
    // affects only the first content applied in this run.
    const bool trusted = m_recordTrusted;
    // From here on the record in memory is this run's own.
    m_recordTrusted = true;

    CaRecordEvent event;
    event.bundlePath = m_bundlePath;
    event.recordPath = m_record ? m_record->path() : std::string();
    event.previousGeneration = known ? m_recorded.publication : 0;
    int64_t candidate = 0;
    switch (snapshot.verdict)
    {
        case VouchVerdict::Vouched:
            candidate = snapshot.publication;
            event.generation = candidate;
            // Going from generation 3 to 4 is announced; 4 to 4 is not, though a changed file
            // digest still leads to a new entry below.
            if (!known || candidate != m_recorded.publication)
            {
                event.kind = CaRecordEventKind::Published;
            }
            break;
        // Leaves the stored entry as it is, so a bundle without certificates does not erase the
        // last generation.
        case VouchVerdict::NoCertificates: return;
        case VouchVerdict::NoPublicationBlock:
            // The same unpublished file was already recorded, possibly before a restart, so it is
            // not reported twice.
            if (known && m_recorded.fileSha256 == fileSha256)
            {
                return;
            }
            // When the old record could not be used, there is no telling whether the file changed,
            // so no event is posted; the new entry is still saved.
            if (trusted)
            {
                event.kind = known ? CaRecordEventKind::ChangedOutsideTool : CaRecordEventKind::Unpublished;
            }
            break;
        case VouchVerdict::LeafNotChained:
            event.kind = CaRecordEventKind::NotPublished;
            event.reason = VouchVerdict::LeafNotChained;
            // Separates a chain that fails only because of dates from one that does not hold at
            // all; only the first gets a detail text naming the certificates.
            if (m_leaf && ca_bundle::leafChainsToAnyCaIgnoringDates(m_leaf.get(), m_bundle.certificates))
            {
                event.detail = describeValidityProblems(m_leaf.get(), m_bundle.certificates, verificationNow());
                // The record keeps the generation through an expiry.
                const ca_bundle::VouchResult undated =
                    ca_bundle::vouchGivenChain(m_bundle, true, snapshot.serializedBytes);
                // If the CA of generation 5 has expired, the event says NotPublished but the entry
                // keeps 5. A later run that finds the same generation vouched again then posts no
                // Published event.
                if (undated.verdict == VouchVerdict::Vouched)
                {
                    candidate = undated.generation;
                }
            }
            break;
        case VouchVerdict::ContentMismatch:
        case VouchVerdict::TooManyCertificates:
        case VouchVerdict::TooLarge:
            event.kind = CaRecordEventKind::NotPublished;
            event.reason = snapshot.verdict;
            event.amount = snapshot.verdict == VouchVerdict::TooManyCertificates ? snapshot.certificatesCount
                           : snapshot.verdict == VouchVerdict::TooLarge          ? snapshot.serializedBytes
                                                                                 : 0;
            break;
    }

    Entry entry {m_bundlePath, fileSha256, candidate};
    // m_recorded changes at once, so later comparisons do not depend on the disk. m_pending holds
    // the entry until flushPendingRecord has stored it; a newer entry simply takes its place.
    if (!known || entry != m_recorded)
    {
        m_recorded = entry;
        m_pending = std::move(entry);
    }
    if (event.kind != CaRecordEventKind::None)
    {
        post(std::move(event));
    }
}

void CaCertificateSource::post(CaRecordEvent event)
{
    if (m_mailbox)
    {
        m_mailbox->post(std::move(event));
    }
}

// Stores the pending entry without holding m_mutex during the write, so a slow disk does not block
// snapshot callers. It takes m_mutex itself and must not be called with that lock held.
void CaCertificateSource::flushPendingRecord()
{
    if (!m_record)
    {
        return;
    }
    // A caller that finds another flush running returns at once instead of waiting; an entry left
    // pending is picked up by a later call.
    const std::unique_lock flushing(m_flushMutex, std::try_to_lock);
    if (!flushing.owns_lock())
    {
        return;
    }
    std::optional<Entry> copy;
    {
        const std::lock_guard lock(m_mutex);
        copy = m_pending;
    }
    if (!copy)
    {
        return;
    }
    const bool stored = m_record->store(*copy);
    // Read while m_flushMutex is still held, so no other flush can replace the error of this
    // store.
    const int error = m_record->lastError();

    const std::lock_guard lock(m_mutex);
    CaRecordEvent event;
    event.kind = CaRecordEventKind::RecordPersistFailed;
    event.bundlePath = m_bundlePath;
    event.recordPath = m_record->path();
    event.errorCode = error;
    event.generation = copy->publication;
    if (stored)
    {
        // A refresh may have queued a newer entry during the write. If A was stored and B is now
        // pending, B stays for the next flush.
        if (m_pending == copy)
        {
            m_pending.reset();
        }
        m_writeFailureReported = false;
        // A store can succeed and still carry an error: the record was replaced but its directory
        // was not flushed.
        if (error != 0)
        {
            event.directoryFlushOnly = true;
            post(std::move(event));
        }
        return;
    }
    // The entry stays pending, so each later flush tries again, but only the first failure in a
    // row is reported. A success clears the flag.
    if (!m_writeFailureReported)
    {
        m_writeFailureReported = true;
        post(std::move(event));
    }
}

TlsCertificateSnapshot statusFrom(const X509* leaf, const CaCertificateSnapshot& snapshot)
{
    TlsCertificateSnapshot status;
    status.expiresInDays = daysUntilExpiry(leaf);
    status.leafSubject = subjectOfCertificate(leaf);
    status.caMatchesLeaf = snapshot.matchesActiveLeaf;
    status.chainValid = snapshot.chainValid;
    status.chainError = snapshot.chainError;
    status.caSubject = snapshot.caSubjects;
    status.readFailing = snapshot.lastReadFailure.has_value();
    if (snapshot.lastReadFailure)
    {
        status.lastReadFailure = snapshot.lastReadFailure->failure;
        status.consecutiveReadFailures = snapshot.lastReadFailure->consecutive;
    }
    return status;
}

// The first delivery gets earlier events out before a write that may be slow. The second sends
// what the flush itself posted, provided the source uses this same mailbox.
void deliverAndPersistRecordEvents(CaCertificateSource& source,
                                   CaRecordEventMailbox& mailbox,
                                   const RecordLineSink& sink)
{
    mailbox.deliver(sink);
    source.flushPendingRecord();
    mailbox.deliver(sink);
}

} // namespace portald::http
