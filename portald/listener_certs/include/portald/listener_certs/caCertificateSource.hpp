// CaCertificateSource of caCertificateSource.cpp, built by the TLS context at each start.
#pragma once
// The CA bundle source the HTTPS server builds at each start and the CA
// routes and the TLS inventory read through the server.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <openssl/types.h>

#include <kelto_clock/steadyClock.hpp>

#include "ca_bundle/ca_bundle.hpp"
#include "portald/listener_certs/boundedRead.hpp"
#include "portald/listener_certs/caCertificateSnapshot.hpp"
#include "portald/listener_certs/caPublicationRecord.hpp"
#include "portald/listener_certs/caRecordEvent.hpp"
#include "portald/listener_certs/caRecordEventMailbox.hpp"
#include "portald/listener_certs/tlsCertificateSnapshot.hpp"

namespace portald::http
{

// The single owner of the CA bundle's state for one listener run: reads the
// file, re-parses it when its bytes change, judges it against the served
// leaf and tracks its publication record. Callers get copies.
//
// Events are posted with the source's lock held; the log lines and the record
// write happen later in deliverAndPersistRecordEvents, outside it.
class CaCertificateSource
{
public:
    using ReadFunction = std::function<ReadResult(const std::string& path, uint64_t cap, std::string& content)>;

    static constexpr uint64_t kBundleReadCap = 1048576;

    // An empty bundle path means that no bundle is configured. The source
    // takes its own reference on the leaf. Reads nothing.
    CaCertificateSource(std::string bundlePath,
                        X509* leaf,
                        ReadFunction read = {},
                        common::SteadyClock steadyNow = {},
                        const LoadOutcome& initialRecord = {},
                        std::shared_ptr<CaPublicationRecord> record = {},
                        std::shared_ptr<CaRecordEventMailbox> mailbox = {},
                        // Verification at its time instead of the current one.
                        common::SystemClock wallNow = {});
    CaCertificateSource(const CaCertificateSource&) = delete;
    CaCertificateSource& operator=(const CaCertificateSource&) = delete;

    // Reads the file on every call.
    CaCertificateSnapshot snapshot();
    uint64_t parses();

    // The announced generation (0: present but not vouched); absent without
    // a bundle path or a served bundle. Re-reads at most once a second.
    std::optional<int64_t> descriptor();

    // Writes the PEM of the first bundle CA that alone validates the served
    // leaf, is a CA and is valid now, without a NUL. Returns its length, 0
    // when there is none, -1 when it does not fit.
    int32_t leafSignerPem(char* buffer, std::size_t capacity);

    std::vector<CaRecordEvent> drainRecordEvents();

    // Writes the pending record entry, if any; a second caller while one
    // writes returns at once.
    void flushPendingRecord();

private:
    CaCertificateSnapshot snapshotLocked();
    CaCertificateSnapshot buildLocked(const ca_bundle::ParsedBundle& parsed) const;
    void judgeLocked(bool rejudge);
    void applyRecord(const std::string& fileSha256, const CaCertificateSnapshot& snapshot);
    int64_t verificationNow() const;
    void post(CaRecordEvent event);

    const std::string m_bundlePath;
    ca_bundle::CertificatePtr m_leaf;
    const ReadFunction m_read;
    const common::SteadyClock m_steadyNow;
    const common::SystemClock m_wallNow;

    std::mutex m_mutex;
    std::string m_lastContentSha256;
    CaCertificateSnapshot m_current;
    ca_bundle::ParsedBundle m_bundle;
    uint64_t m_parsesCount {0};
    uint64_t m_consecutiveReadFailures {0};
    int64_t m_descriptorRefreshedAt {0};
    bool m_descriptorRefreshed {false};
    const std::shared_ptr<CaPublicationRecord> m_record;
    const std::shared_ptr<CaRecordEventMailbox> m_mailbox;
    Entry m_recorded;
    bool m_recordTrusted {true};
    std::optional<Entry> m_pending;
    bool m_writeFailureReported {false};

    std::mutex m_flushMutex;
};

// The status of the served certificate with the CA state of a snapshot.
TlsCertificateSnapshot statusFrom(const X509* leaf, const CaCertificateSnapshot& snapshot);

// Delivers the mailbox, writes the pending record, then delivers again so
// that the outcome of the write is logged in the same call.
void deliverAndPersistRecordEvents(CaCertificateSource& source,
                                   CaRecordEventMailbox& mailbox,
                                   const RecordLineSink& sink);

} // namespace portald::http
