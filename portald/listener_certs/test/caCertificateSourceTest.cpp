// Tests of CaCertificateSource on stamped bundles: vouched bundles judged, parses only on
// change, read failures keeping the last good one, limits, the leaf signer.
#include <atomic>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "ca_bundle/ca_bundle.hpp"
#include "portald/listener_certs/caCertificateSource.hpp"
#include "portald/listener_certs/textFormats.hpp"
#include "cert_factory/certificateFactory.hpp"
#include "portald/testsupport/temporaryDirectory.hpp"

using namespace portald::http;
using ca_bundle::VouchVerdict;
using portald::testsupport::Certificate;
using portald::testsupport::certificateList;
using portald::testsupport::makeCertificate;
using portald::testsupport::TemporaryDirectory;
using portald::testsupport::writeFile;
namespace fs = std::filesystem;

namespace
{

// Builds a bundle as a header block followed by the PEM text. The block's hash is taken from the
// same certificates, so it always matches the content, and a test gets a refusal only from the
// leaf, the dates or the limits.
std::string stamped(const ca_bundle::CertificateList& certificates, int64_t generation)
{
    return ca_bundle::renderBlock(
               {generation, ca_bundle::contentSha256(certificates), "2026-01-02T03:04:05Z", "kelto-manager-certs"})
           + ca_bundle::serializeCertificates(certificates);
}

// Runs a real CaCertificateSource on files in a temporary directory, with both clocks under the
// test's control and its events collected in a shared mailbox. Tests change the bundle or a clock,
// take a snapshot, then look at the result and the events.
class SourceTest : public ::testing::Test
{
protected:
    void writeBundle(const std::string& text) { writeFile(m_bundlePath, text); }

    // The read function is left empty, so the file at m_bundlePath is really read. initial stands
    // for what an earlier run recorded, and without a record nothing is persisted. The clock
    // lambdas refer to the fixture, so a source must not outlive it.
    std::unique_ptr<CaCertificateSource> source(X509* leaf, const LoadOutcome& initial = {},
                                                std::shared_ptr<CaPublicationRecord> record = {})
    {
        return std::make_unique<CaCertificateSource>(
            m_bundlePath, leaf, CaCertificateSource::ReadFunction {}, [this] { return m_steady.load(); }, initial,
            std::move(record), m_mailbox, [this] { return portald::common::TEST_systemAt(m_wall.load()); });
    }

    // Also writes the pending publication record, so some tests call it for that effect and ignore
    // the lines.
    std::vector<std::string> lines(CaCertificateSource& source)
    {
        std::vector<std::string> out;
        deliverAndPersistRecordEvents(source, *m_mailbox,
                                      [&](RecordEventLevel, std::string_view text) { out.emplace_back(text); });
        return out;
    }

    // Declared first because both paths below are built from it.
    TemporaryDirectory m_temporary {"ca-source"};
    std::string m_bundlePath = m_temporary / "root-ca.pem";
    std::string m_recordPath = m_temporary / "record.json";
    // In nanoseconds. It moves only when a test assigns it, so intervals measured with it do not
    // pass by themselves.
    std::atomic<int64_t> m_steady {0};
    // Starts at the real time because certificate validity is set by offsets from now.
    std::atomic<int64_t> m_wall {static_cast<int64_t>(std::time(nullptr))};
    std::shared_ptr<CaRecordEventMailbox> m_mailbox = std::make_shared<CaRecordEventMailbox>();

    // The served leaf is signed by m_root; m_other is a valid CA that signs nothing here.
    Certificate m_root = makeCertificate({.commonName = "source root", .ca = true});
    Certificate m_other = makeCertificate({.commonName = "other root", .ca = true});
    Certificate m_leaf = makeCertificate(
        {.commonName = "served", .notBeforeOffset = -10 * 86400, .notAfterOffset = 10 * 86400}, &m_root);
};

} // namespace

// An empty path switches the source off: descriptor() then has no value, which differs from the 0
// of a bundle that is present but not vouched.
TEST_F(SourceTest, WithoutABundlePathNothingIsRead)
{
    CaCertificateSource none("", m_leaf.get());
    const CaCertificateSnapshot snapshot = none.snapshot();
    EXPECT_TRUE(snapshot.pem.empty());
    EXPECT_EQ(snapshot.verdict, VouchVerdict::NoCertificates);
    EXPECT_FALSE(snapshot.matchesActiveLeaf);
    EXPECT_FALSE(none.descriptor());
    EXPECT_EQ(none.parses(), 0u);
}

TEST_F(SourceTest, VouchedBundleIsJudgedAndDescribed)
{
    const auto certificates = certificateList({&m_root, &m_other});
    // Text in front of the block is tolerated. It is missing from the served PEM but counts in the
    // file digest checked below.
    writeBundle("comment\n" + stamped(certificates, 4));
    auto ca = source(m_leaf.get());
    const CaCertificateSnapshot snapshot = ca->snapshot();
    EXPECT_EQ(snapshot.pem, ca_bundle::serializeCertificates(certificates));
    EXPECT_EQ(snapshot.serializedBytes, snapshot.pem.size());
    EXPECT_EQ(snapshot.matchesActiveLeaf, true);
    EXPECT_EQ(snapshot.chainValid, true);
    EXPECT_EQ(snapshot.chainError, "");
    // Subjects are joined in slash form here, while the entries below use the RFC 2253 form
    // without the slash.
    EXPECT_EQ(snapshot.caSubjects, "/CN=source root, /CN=other root");
    EXPECT_EQ(snapshot.certificatesCount, 2u);
    // Stops the test here on a wrong size, before the entries are indexed.
    ASSERT_EQ(snapshot.certificates.size(), 2u);
    EXPECT_EQ(snapshot.certificates[0].subject, "CN=source root");
    EXPECT_TRUE(snapshot.certificates[0].signsActiveLeaf);
    EXPECT_FALSE(snapshot.certificates[1].signsActiveLeaf);
    EXPECT_EQ(snapshot.contentSha256, ca_bundle::contentSha256(certificates));
    EXPECT_EQ(snapshot.verdict, VouchVerdict::Vouched);
    EXPECT_EQ(snapshot.publication, 4);
    ASSERT_TRUE(snapshot.block);
    EXPECT_EQ(snapshot.block->generation, 4);
    EXPECT_EQ(snapshot.fileSha256, sha256Hex("comment\n" + stamped(certificates, 4)));
    EXPECT_FALSE(snapshot.lastReadFailure);
    EXPECT_EQ(ca->descriptor(), 4);

    const TlsCertificateSnapshot status = statusFrom(m_leaf.get(), snapshot);
    ASSERT_TRUE(status.expiresInDays);
    // The leaf expires ten days from its creation. Once a second has passed, less than ten full
    // days remain and the count drops to 9, so both values are right.
    EXPECT_GE(*status.expiresInDays, 9);
    EXPECT_LE(*status.expiresInDays, 10);
    EXPECT_EQ(status.leafSubject, "/CN=served");
    EXPECT_EQ(status.caMatchesLeaf, true);
    EXPECT_EQ(status.caSubject, snapshot.caSubjects);
    // The number stays 0 because TlsCertificateMonitor assigns it when it records a status.
    EXPECT_EQ(status.checkNumber, 0u);
    EXPECT_FALSE(status.readFailing);
}

TEST_F(SourceTest, ParsesOnlyWhenTheBytesChange)
{
    const auto certificates = certificateList({&m_root});
    writeBundle(stamped(certificates, 1));
    auto ca = source(m_leaf.get());
    const CaCertificateSnapshot first = ca->snapshot();
    // Same bytes as before, so the parse count must stay at 1.
    ca->snapshot();
    EXPECT_EQ(ca->parses(), 1u);

    // Only the header changed: new file digest, same content hash.
    writeBundle(stamped(certificates, 2));
    // A new generation in the header is enough for a parse, even though the certificates are the
    // same.
    const CaCertificateSnapshot second = ca->snapshot();
    EXPECT_EQ(ca->parses(), 2u);
    EXPECT_NE(second.fileSha256, first.fileSha256);
    EXPECT_EQ(second.contentSha256, first.contentSha256);
    EXPECT_EQ(second.publication, 2);
}

TEST_F(SourceTest, ReadFailuresKeepTheLastGoodBundle)
{
    const std::string text = stamped(certificateList({&m_root}), 3);
    writeBundle(text);
    auto ca = source(m_leaf.get());
    // Kept to compare with what is served after the file has gone.
    const std::string pem = ca->snapshot().pem;
    fs::remove(m_bundlePath);
    // Every snapshot tries the read again and raises the counter, while the PEM and generation 3
    // stay in force.
    for (uint64_t attempt = 1; attempt <= 3; ++attempt)
    {
        const CaCertificateSnapshot snapshot = ca->snapshot();
        EXPECT_EQ(snapshot.pem, pem);
        EXPECT_EQ(snapshot.publication, 3);
        ASSERT_TRUE(snapshot.lastReadFailure);
        EXPECT_EQ(snapshot.lastReadFailure->failure, (ReadFailure {ReadCause::CannotOpen, ENOENT}));
        EXPECT_EQ(snapshot.lastReadFailure->consecutive, attempt);
        EXPECT_TRUE(statusFrom(m_leaf.get(), snapshot).readFailing);
        EXPECT_EQ(statusFrom(m_leaf.get(), snapshot).consecutiveReadFailures, attempt);
    }
    writeBundle(text);
    // One good read clears the failure. The bytes equal those already parsed, so no second parse
    // happens.
    EXPECT_FALSE(ca->snapshot().lastReadFailure);
    EXPECT_EQ(ca->parses(), 1u);

    // A file without certificates is a change like any other.
    writeBundle("garbage");
    // The read itself succeeded, so unlike a missing file this does replace the last good bundle.
    const CaCertificateSnapshot empty = ca->snapshot();
    EXPECT_TRUE(empty.pem.empty());
    EXPECT_EQ(empty.verdict, VouchVerdict::NoCertificates);
    EXPECT_FALSE(ca->descriptor());
}

TEST_F(SourceTest, LimitsAndMissingLeaf)
{
    std::vector<Certificate> roots;
    ca_bundle::CertificateList seven;
    for (int i = 0; i < 7; ++i)
    {
        roots.push_back(makeCertificate({.commonName = "many " + std::to_string(i), .ca = true}));
        seven.push_back(roots.back().share());
    }
    // Signed by a CA in the bundle, so only the number of certificates can cause the refusal.
    const Certificate leaf = makeCertificate({.commonName = "leaf"}, &roots[0]);
    writeBundle(stamped(seven, 5));
    CaCertificateSnapshot snapshot = source(leaf.get())->snapshot();
    EXPECT_EQ(snapshot.verdict, VouchVerdict::TooManyCertificates);
    // A refused bundle reports 0, not the 5 in its header.
    EXPECT_EQ(snapshot.publication, 0);

    writeBundle(stamped(certificateList({&m_root}), 5));
    snapshot = source(nullptr)->snapshot();
    // Without a leaf the answer is unknown, not negative: this tests that the optional is empty,
    // while the expiry test below compares its value with false.
    EXPECT_FALSE(snapshot.matchesActiveLeaf);
    EXPECT_FALSE(snapshot.chainValid);
    EXPECT_EQ(snapshot.verdict, VouchVerdict::LeafNotChained);
    EXPECT_FALSE(snapshot.certificates[0].signsActiveLeaf);
}

TEST_F(SourceTest, DescriptorReReadsAtMostOnceASecond)
{
    writeBundle(stamped(certificateList({&m_root}), 1));
    auto ca = source(m_leaf.get());
    EXPECT_EQ(ca->descriptor(), 1);
    writeBundle(stamped(certificateList({&m_root}), 2));
    // One nanosecond short of a second: the new file must not be noticed yet.
    m_steady = 999'999'999;
    EXPECT_EQ(ca->descriptor(), 1);
    // Exactly one second after the first read is enough for the next one.
    m_steady = 1'000'000'000;
    EXPECT_EQ(ca->descriptor(), 2);
    // Present but not vouched reads as 0.
    writeBundle(ca_bundle::serializeCertificates(certificateList({&m_root})));
    // Two seconds after the last read, so this call reads the file again.
    m_steady = 3'000'000'000;
    EXPECT_EQ(ca->descriptor(), 0);
}

TEST_F(SourceTest, LeafSignerPem)
{
    // The signer comes second, so taking the first certificate would fail the test.
    writeBundle(stamped(certificateList({&m_other, &m_root}), 1));
    auto ca = source(m_leaf.get());
    const std::string expected = m_root.pem();
    // The eight extra characters are a guard area that shows any write past the expected length.
    std::string buffer(expected.size() + 8, '#');
    // One byte too few gives -1 and leaves the buffer untouched, with no partial PEM.
    EXPECT_EQ(ca->leafSignerPem(buffer.data(), expected.size() - 1), -1);
    EXPECT_EQ(buffer, std::string(expected.size() + 8, '#'));
    // An exact fit succeeds, and the guard check below shows that no terminator is added.
    EXPECT_EQ(ca->leafSignerPem(buffer.data(), expected.size()), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(buffer.substr(0, expected.size()), expected);
    EXPECT_EQ(buffer.substr(expected.size()), std::string(8, '#'));
    // With no buffer or no room at all the answer is 0, not the -1 of a buffer that is too small.
    EXPECT_EQ(ca->leafSignerPem(nullptr, 100), 0);
    EXPECT_EQ(ca->leafSignerPem(buffer.data(), 0), 0);

    // Through an intermediate no single certificate validates the leaf.
    const Certificate intermediate = makeCertificate({.commonName = "mid", .ca = true}, &m_root);
    const Certificate deep = makeCertificate({.commonName = "deep"}, &intermediate);
    writeBundle(stamped(certificateList({&intermediate, &m_root}), 1));
    EXPECT_EQ(source(deep.get())->leafSignerPem(buffer.data(), buffer.size()), 0);
}

TEST_F(SourceTest, ValidityWindowClosingAndOpeningPostsChainEvents)
{
    writeBundle(stamped(certificateList({&m_root}), 6));
    auto ca = source(m_leaf.get());
    ASSERT_EQ(ca->snapshot().publication, 6);
    // Discards what the first read posted, so the counts below cover only the change of dates.
    m_mailbox->drain();

    const ca_bundle::CertificateFacts facts = ca_bundle::describe(m_root.get(), nullptr);
    // The file stays the same from here on; only the clock moves past the root's expiry.
    m_wall = facts.notAfter + 3600;
    const CaCertificateSnapshot expired = ca->snapshot();
    EXPECT_EQ(expired.matchesActiveLeaf, false);
    EXPECT_EQ(expired.verdict, VouchVerdict::LeafNotChained);
    // The header still says 6, but a bundle the leaf does not chain to is reported as 0.
    EXPECT_EQ(expired.publication, 0);
    // A second look at the same expired state must not post another event, hence exactly one
    // below.
    ca->snapshot();
    auto events = m_mailbox->drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, CaRecordEventKind::ChainLost);
    // The event keeps the generation that was lost, since the snapshot now shows 0.
    EXPECT_EQ(events[0].previousGeneration, 6);
    EXPECT_EQ(events[0].detail, "CA '/CN=source root' expired at " + rfc3339Utc(facts.notAfter));

    m_wall = static_cast<int64_t>(std::time(nullptr));
    // Turning the clock back restores generation 6 without any change to the file.
    EXPECT_EQ(ca->snapshot().publication, 6);
    events = m_mailbox->drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, CaRecordEventKind::ChainRestored);
    EXPECT_EQ(events[0].generation, 6);
}

// Draining through the source hands over what its mailbox holds, once; a source without
// a mailbox has nothing to hand over.
TEST_F(SourceTest, DrainingThroughTheSourceEmptiesItsMailbox)
{
    writeBundle(stamped(certificateList({&m_root}), 6));
    const ca_bundle::CertificateFacts facts = ca_bundle::describe(m_root.get(), nullptr);
    for (const bool withMailbox : {true, false})
    {
        SCOPED_TRACE(withMailbox);
        m_wall = static_cast<int64_t>(std::time(nullptr));
        auto ca = withMailbox ? source(m_leaf.get()) : std::make_unique<CaCertificateSource>(m_bundlePath, m_leaf.get());
        ASSERT_EQ(ca->snapshot().publication, 6);
        // Clears events from the first read, so that only the expiry remains to be counted.
        ca->drainRecordEvents();
        m_wall = facts.notAfter + 3600;
        ca->snapshot();
        const auto events = ca->drainRecordEvents();
        ASSERT_EQ(events.size(), withMailbox ? 1u : 0u);
        if (withMailbox)
        {
            EXPECT_EQ(events[0].kind, CaRecordEventKind::ChainLost);
        }
        // The first drain took everything, so a second one finds nothing.
        EXPECT_TRUE(ca->drainRecordEvents().empty());
    }
}

TEST_F(SourceTest, FirstReadOfANotYetValidCaPostsNoChainEvent)
{
    const Certificate future = makeCertificate(
        {.commonName = "future root", .ca = true, .notBeforeOffset = 3600, .notAfterOffset = 86400});
    // The leaf is valid already, so the CA's start date is the only obstacle.
    const Certificate leaf = makeCertificate(
        {.commonName = "leaf", .notBeforeOffset = -86400, .notAfterOffset = 10 * 86400}, &future);
    writeBundle(stamped(certificateList({&future}), 2));
    auto ca = source(leaf.get(), {}, std::make_shared<CaPublicationRecord>(m_recordPath));
    EXPECT_EQ(ca->snapshot().verdict, VouchVerdict::LeafNotChained);
    auto events = m_mailbox->drain();
    ASSERT_EQ(events.size(), 1u);
    // Nothing was published before, so there is no chain to lose and the event is NotPublished
    // instead.
    EXPECT_EQ(events[0].kind, CaRecordEventKind::NotPublished);
    EXPECT_EQ(events[0].reason, VouchVerdict::LeafNotChained);
    // Only the start of the text is compared, because the date after it changes with each run.
    EXPECT_EQ(events[0].detail.rfind("CA '/CN=future root' not valid until ", 0), 0u);

    // The record keeps the generation the bundle would have without dates.
    ca->flushPendingRecord();
    // A fresh record object proves that the value comes from the file and not from memory.
    EXPECT_EQ(CaPublicationRecord(m_recordPath).load(m_bundlePath).publication, 2);

    // Two hours ahead passes the start of validity, which lies one hour after creation.
    m_wall = m_wall + 7200;
    EXPECT_EQ(ca->snapshot().publication, 2);
    events = m_mailbox->drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, CaRecordEventKind::ChainRestored);
}

// Follows one bundle through several restarts: a change is announced once and recorded, and a
// restart on an unchanged file says nothing.
TEST_F(SourceTest, PublicationTrackingAcrossRestarts)
{
    const std::string told = "agents are told this manager has no published bundle (0)";
    const auto certificates = certificateList({&m_root});
    const auto record = std::make_shared<CaPublicationRecord>(m_recordPath);
    // Imitates a restart with a new source that knows only what the record file holds.
    const auto restart = [&] { return source(m_leaf.get(), record->load(m_bundlePath), record); };

    // No record, unstamped bundle: announced once, recorded with 0.
    writeBundle(ca_bundle::serializeCertificates(certificates));
    auto ca = restart();
    ca->snapshot();
    // Delivers the announcement and also writes the record that the load below reads.
    auto out = lines(*ca);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rfind("Unpublished CA bundle at '", 0), 0u);
    LoadOutcome loaded = record->load(m_bundlePath);
    EXPECT_EQ(loaded.status, LoadStatus::Loaded);
    EXPECT_EQ(loaded.publication, 0);
    ca = restart();
    ca->snapshot();
    // The record already describes this file, so the new source does not announce it again.
    EXPECT_TRUE(lines(*ca).empty());

    // Stamped: published; unchanged after a restart: silent and not rewritten.
    writeBundle(stamped(certificates, 7));
    ca->snapshot();
    out = lines(*ca);
    ASSERT_EQ(out.size(), 1u);
    // The old value 0 comes from the record written for the unstamped bundle.
    EXPECT_NE(out[0].find("is published as generation 7 (was 0)"), std::string::npos);
    EXPECT_EQ(record->load(m_bundlePath).publication, 7);
    const auto written = fs::last_write_time(m_recordPath);
    // Setting the time back an hour makes any rewrite visible, even one within the file system's
    // time resolution.
    fs::last_write_time(m_recordPath, written - std::chrono::hours(1));
    ca = restart();
    ca->snapshot();
    EXPECT_TRUE(lines(*ca).empty());
    EXPECT_EQ(fs::last_write_time(m_recordPath), written - std::chrono::hours(1));

    // Re-stamped with the next generation.
    writeBundle(stamped(certificates, 8));
    ca->snapshot();
    out = lines(*ca);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(out[0].find("is published as generation 8 (was 7)"), std::string::npos);

    // Replaced by hand without a block.
    writeBundle("# edited\n" + ca_bundle::serializeCertificates(certificates));
    ca->snapshot();
    out = lines(*ca);
    ASSERT_EQ(out.size(), 1u);
    // The certificates are the same as before, but without the block the bundle loses its
    // publication, and the line names the last one.
    EXPECT_NE(out[0].find("changed outside the tool and is not published; previous publication 8"),
              std::string::npos);
    loaded = record->load(m_bundlePath);
    EXPECT_EQ(loaded.publication, 0);
    // The digest covers the whole file with its comment line, so a later edit outside the
    // certificates is noticed too.
    EXPECT_EQ(loaded.fileSha256, sha256Hex("# edited\n" + ca_bundle::serializeCertificates(certificates)));
}

TEST_F(SourceTest, UntrustedRecordStaysSilentAndIsRewritten)
{
    writeFile(m_recordPath, "not json");
    const auto record = std::make_shared<CaPublicationRecord>(m_recordPath);
    const LoadOutcome initial = record->load(m_bundlePath);
    // The file exists but cannot be parsed, which is a different state from having no record.
    ASSERT_EQ(initial.status, LoadStatus::Malformed);
    writeBundle(ca_bundle::serializeCertificates(certificateList({&m_root})));
    auto ca = source(m_leaf.get(), initial, record);
    ca->snapshot();
    // The same kind of bundle is announced when there is no record. Here an earlier run may
    // already have reported it, so the source stays silent.
    EXPECT_TRUE(lines(*ca).empty());
    // The unreadable record has been replaced by a valid one.
    EXPECT_EQ(record->load(m_bundlePath).status, LoadStatus::Loaded);
}

TEST_F(SourceTest, ExpiredCaReplacedWithAFreshHeaderKeepsTheGeneration)
{
    writeBundle(stamped(certificateList({&m_root}), 5));
    const auto record = std::make_shared<CaPublicationRecord>(m_recordPath);
    auto ca = source(m_leaf.get(), record->load(m_bundlePath), record);
    ca->snapshot();
    // Stores generation 5 and discards its announcement.
    lines(*ca);
    // Two things change before the next snapshot: the root expires, and the added comment line
    // gives the file a new digest with the same generation.
    m_wall = ca_bundle::describe(m_root.get(), nullptr).notAfter + 60;
    writeBundle("# restamped\n" + stamped(certificateList({&m_root}), 5));
    ca->snapshot();
    const std::vector<std::string> out = lines(*ca);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(out[0].find("does not chain to any CA in it (CA '/CN=source root' expired at "), std::string::npos);
    // The snapshot is not vouched, yet the record keeps 5, the generation the bundle has apart
    // from its dates.
    EXPECT_EQ(record->load(m_bundlePath).publication, 5);
}

TEST_F(SourceTest, RecordWriteFailuresAreReportedOncePerRun)
{
    std::atomic<bool> failing {true};
    // Only the write step is replaced; it fails with EACCES until the flag is cleared, which gives
    // the Permission denied text below.
    const auto record = std::make_shared<CaPublicationRecord>(
        m_recordPath, RecordIo {.write = [&](int fd, const void* bytes, std::size_t length) -> ssize_t
                                {
                                    if (failing)
                                    {
                                        errno = EACCES;
                                        return -1;
                                    }
                                    return ::write(fd, bytes, length);
                                }});
    auto ca = source(m_leaf.get(), {}, record);
    const auto certificates = certificateList({&m_root});
    std::vector<std::string> all;
    // Each round publishes a new generation and tries to store it, so the write fails three times
    // in a row.
    for (int generation = 1; generation <= 3; ++generation)
    {
        writeBundle(stamped(certificates, generation));
        ca->snapshot();
        for (auto& line : lines(*ca))
        {
            all.push_back(std::move(line));
        }
    }
    // Three publication lines and a single failure line, because repeated failures are reported
    // once.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[1], "Cannot persist the CA bundle publication record at '" + m_recordPath
                          + "': Permission denied; the publication is kept in memory and the write is retried, so "
                            "serving and vouching are unaffected -- but a restart before it succeeds reports this "
                            "bundle as seen for the first time again.");

    // The pending entry is retried; a new failure after a success is reported.
    failing = false;
    // The bundle is unchanged, so this call only retries the pending write, and its success is
    // silent.
    EXPECT_TRUE(lines(*ca).empty());
    // Generation 3 is stored, so the pending entry is the latest one and not the first that
    // failed.
    EXPECT_EQ(record->load(m_bundlePath).publication, 3);
    failing = true;
    writeBundle(stamped(certificates, 4));
    ca->snapshot();
    const auto again = lines(*ca);
    // One line for generation 4 and one for the failure, which is reported again because a write
    // succeeded in between.
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[1].rfind("Cannot persist", 0), 0u);
}

TEST_F(SourceTest, ConcurrentFlushesStoreOnce)
{
    std::atomic<int> stores {0};
    const auto record = std::make_shared<CaPublicationRecord>(
        m_recordPath, RecordIo {.write = [&](int fd, const void* bytes, std::size_t length) -> ssize_t
                                {
                                    ++stores;
                                    // Keeps the first store busy long enough for the other flush
                                    // to overlap with it.
                                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                    return ::write(fd, bytes, length);
                                }});
    writeBundle(stamped(certificateList({&m_root}), 1));
    auto ca = source(m_leaf.get(), {}, record);
    ca->snapshot();
    std::thread other([&] { lines(*ca); });
    lines(*ca);
    // Both flushes must be finished before the counter and the file are examined.
    other.join();
    // A flush that arrives during the store must find nothing left to write, or the count would be
    // 2.
    EXPECT_EQ(stores.load(), 1);
    EXPECT_EQ(record->load(m_bundlePath).publication, 1);
}
