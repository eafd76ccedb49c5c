// Tests of the CA record events' log lines and levels, and the kinds that have none.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "portald/listener_certs/caRecordEvent.hpp"

using namespace portald::http;
using ca_bundle::VouchVerdict;

namespace
{

// Checks the log line and level that describeRecordEvent gives for an event, with every text
// compared as a whole, so a changed word, comma or number format fails a case. The event helper
// fills in the kind and both paths, and a test then sets just the fields its case depends on. The
// first test gathers its cases in a table and compares them in one loop at the end. The second
// passes kind numbers for which the result must be empty.
CaRecordEvent event(CaRecordEventKind kind)
{
    CaRecordEvent e;
    e.kind = kind;
    e.bundlePath = "/etc/kelto-manager/certs/root-ca.pem";
    e.recordPath = "var/run/portald-ca-bundle/record.json";
    return e;
}

} // namespace

TEST(CaRecordEventTest, LinesAndLevels)
{
    // Clause shared by several of the expected lines. The 0 in it stands for "no published
    // bundle", so it appears wherever a publication is refused or lost.
    const std::string told = "agents are told this manager has no published bundle (0)";
    const std::string bundle = "/etc/kelto-manager/certs/root-ca.pem";
    struct Case
    {
        const char* name;
        CaRecordEvent event;
        RecordEventLevel level;
        std::string text;
    };
    std::vector<Case> cases;
    // Takes the event by value, so each case keeps the state it had at the call. The code below
    // relies on this when it goes on changing the same variable for the next case.
    auto add = [&](const char* name, CaRecordEvent e, RecordEventLevel level, std::string text)
    { cases.push_back({name, std::move(e), level, std::move(text)}); };

    CaRecordEvent published = event(CaRecordEventKind::Published);
    // previousGeneration stays at its default, and the expected "(was 0)" shows that this default
    // is printed as a number and not left out.
    published.generation = 3;
    add("published from 0", published, RecordEventLevel::Info,
        "CA bundle '" + bundle
            + "' is published as generation 3 (was 0); that is the generation agents asking this manager are told "
              "about.");
    // A negative generation is printed with its sign and is not treated as unpublished: -2 after 7
    // gives "generation -2 (was 7)".
    published.generation = -2;
    published.previousGeneration = 7;
    add("negative generation", published, RecordEventLevel::Info,
        "CA bundle '" + bundle
            + "' is published as generation -2 (was 7); that is the generation agents asking this manager are told "
              "about.");
    add("unpublished", event(CaRecordEventKind::Unpublished), RecordEventLevel::Info,
        "Unpublished CA bundle at '" + bundle + "'; " + told
            + ". Publish it with `kelto-manager-certs stamp` or `add` on the master.");
    CaRecordEvent changed = event(CaRecordEventKind::ChangedOutsideTool);
    // The last published generation is named in the line, while agents are told 0 until the bundle
    // is stamped.
    changed.previousGeneration = 4;
    add("changed outside the tool", changed, RecordEventLevel::Warning,
        "CA bundle '" + bundle + "' changed outside the tool and is not published; previous publication 4; " + told
            + " until `kelto-manager-certs stamp` is run on the master.");

    CaRecordEvent notPublished = event(CaRecordEventKind::NotPublished);
    // This reason has a sentence of its own: the bundle is still served as before, and just its
    // announced generation falls to 0.
    notPublished.reason = VouchVerdict::ContentMismatch;
    add("content mismatch", notPublished, RecordEventLevel::Warning,
        "The publication block of the CA bundle '" + bundle
            + "' does not describe the certificates next to it (Content-SHA256 mismatch); the bundle is served as "
              "before and announced as unpublished (0) until it is stamped again.");
    // With detail still empty, the parentheses hold the general explanation of which CAs do not
    // count.
    notPublished.reason = VouchVerdict::LeafNotChained;
    add("leaf not chained, no detail", notPublished, RecordEventLevel::Warning,
        "The CA bundle '" + bundle
            + "' is not published because the served leaf certificate does not chain to any CA in it (an expired "
              "CA, one without CA:TRUE or one that merely signs the leaf does not count); "
            + told + ".");
    // A detail replaces the general explanation in the parentheses; it is not added to it.
    notPublished.detail = "CA '/CN=x' expired at 2025-01-01T00:00:00Z";
    add("leaf not chained, detail", notPublished, RecordEventLevel::Warning,
        "The CA bundle '" + bundle
            + "' is not published because the served leaf certificate does not chain to any CA in it (CA '/CN=x' "
              "expired at 2025-01-01T00:00:00Z); "
            + told + ".");
    // The same event is used again below, so the detail is cleared to keep the remaining cases
    // independent of it.
    notPublished.detail.clear();
    notPublished.reason = VouchVerdict::TooManyCertificates;
    // The unit of amount depends on the reason: here it is a number of certificates against a
    // limit of 6, in the next case a number of bytes against 8191.
    notPublished.amount = 9;
    add("too many", notPublished, RecordEventLevel::Warning,
        "The CA bundle '" + bundle + "' is not published because it carries 9 certificates (max 6); " + told + ".");
    notPublished.reason = VouchVerdict::TooLarge;
    notPublished.amount = 9000;
    add("too large", notPublished, RecordEventLevel::Warning,
        "The CA bundle '" + bundle + "' is not published because what it would serve is 9000 bytes (max 8191); "
            + told + ".");
    // Reasons without wording of their own share a short line. Vouched is not a refusal, yet
    // together with NotPublished it must still give that line. The amount is still 9000 from the
    // case before and must not show up.
    for (const VouchVerdict generic : {VouchVerdict::NoCertificates, VouchVerdict::Vouched})
    {
        notPublished.reason = generic;
        add("generic reason", notPublished, RecordEventLevel::Warning,
            "The CA bundle '" + bundle + "' is not published; " + told + ".");
    }

    CaRecordEvent persist = event(CaRecordEventKind::RecordPersistFailed);
    // On Linux 13 is EACCES, and the line carries the system's text for it, "Permission denied",
    // not the number.
    persist.errorCode = 13;
    add("record not written", persist, RecordEventLevel::Warning,
        "Cannot persist the CA bundle publication record at 'var/run/portald-ca-bundle/record.json': Permission "
        "denied; the publication is kept in memory and the write is retried, so serving and vouching are "
        "unaffected -- but a restart before it succeeds reports this bundle as seen for the first time again.");
    // The flag picks another sentence for the same kind: the record itself was written, and what
    // failed is making its directory entry durable. Error 5 becomes "Input/output error".
    persist.directoryFlushOnly = true;
    persist.errorCode = 5;
    add("directory not flushed", persist, RecordEventLevel::Warning,
        "The CA bundle publication record at 'var/run/portald-ca-bundle/record.json' was written but its directory "
        "could not be flushed (Input/output error); the record is correct now, but a power loss could bring the "
        "previous one back.");

    // Neither detail nor previousGeneration is set, so both optional parts of the sentence drop
    // out.
    CaRecordEvent lost = event(CaRecordEventKind::ChainLost);
    add("chain lost, shortest", lost, RecordEventLevel::Warning,
        "The CA bundle '" + bundle
            + "' no longer chains to the served leaf certificate, and the file did not change: a validity window "
              "closed. GET /cacerts answers 503 ca_mismatch from now on; renew the CA or the certificate.");
    // The detail goes in parentheses after "closed", and a previous generation of 5 adds the
    // clause that agents are told 0 "instead of 5". The clause also turns the semicolon after
    // "from now on" into a comma.
    lost.detail = "x";
    lost.previousGeneration = 5;
    add("chain lost, detail and generation", lost, RecordEventLevel::Warning,
        "The CA bundle '" + bundle
            + "' no longer chains to the served leaf certificate, and the file did not change: a validity window "
              "closed (x). GET /cacerts answers 503 ca_mismatch from now on, and "
            + told + " instead of 5; renew the CA or the certificate.");
    CaRecordEvent restored = event(CaRecordEventKind::ChainRestored);
    add("chain restored, no generation", restored, RecordEventLevel::Info,
        "The CA bundle '" + bundle
            + "' chains to the served leaf certificate again, and the file did not change: a validity window "
              "opened. GET /cacerts serves it from now on.");
    // A generation adds the closing "published as generation 4"; in the case before, the sentence
    // ends without it.
    restored.generation = 4;
    add("chain restored, generation", restored, RecordEventLevel::Info,
        "The CA bundle '" + bundle
            + "' chains to the served leaf certificate again, and the file did not change: a validity window "
              "opened. GET /cacerts serves it from now on, published as generation 4.");

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto line = describeRecordEvent(c.event);
        // Has to be an ASSERT, because the result is dereferenced on the next lines. If it fails,
        // the cases after it are not run.
        ASSERT_TRUE(line);
        EXPECT_EQ(line->level, c.level);
        EXPECT_EQ(line->text, c.text);
    }
}

TEST(CaRecordEventTest, KindsWithoutALine)
{
    // The cast hands over plain numbers as kinds. For these three the answer is empty and not a
    // placeholder text, so a caller has to test the result before using it.
    for (const int kind : {0, 8, -1})
    {
        EXPECT_FALSE(describeRecordEvent(event(static_cast<CaRecordEventKind>(kind))));
    }
}
