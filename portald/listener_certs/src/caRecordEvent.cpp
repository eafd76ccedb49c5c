// The operator's text for each CA record event, as the mailbox delivers it to the log.
#include "portald/listener_certs/caRecordEvent.hpp"

#include <system_error>

namespace portald::http
{

namespace
{

// Shared by several messages so that they state the consequence for agents in the same words; it
// is placed mid-sentence and so has no capital or full stop.
constexpr std::string_view kAnnouncedUnpublished = "agents are told this manager has no published bundle (0)";

std::string errorText(int32_t code)
{
    return std::generic_category().message(code);
}

} // namespace

// Builds the text from the reason, with the amount and detail that the source filled in for that
// reason. Unlisted reasons get a general sentence, so the result is never empty.
std::string describeNotPublished(const CaRecordEvent& event)
{
    using ca_bundle::VouchVerdict;
    const std::string opening = "The CA bundle '" + event.bundlePath + "'";
    const std::string announced = std::string(kAnnouncedUnpublished);
    switch (event.reason)
    {
        case VouchVerdict::ContentMismatch:
            return "The publication block of the CA bundle '" + event.bundlePath
                   + "' does not describe the certificates next to it (Content-SHA256 mismatch); the bundle is "
                     "served as before and announced as unpublished (0) until it is stamped again.";
        case VouchVerdict::LeafNotChained:
            // The detail is filled in only when the chain would hold with dates ignored, and then
            // names the certificates outside their window. Otherwise the general hint lists what
            // does not count as a chain.
            return opening + " is not published because the served leaf certificate does not chain to any CA in it ("
                   + (event.detail.empty() ? "an expired CA, one without CA:TRUE or one that merely signs the leaf "
                                             "does not count"
                                           : event.detail)
                   + "); " + announced + ".";
        case VouchVerdict::TooManyCertificates:
            // Here the amount is a count of certificates, so 7 reads as "carries 7 certificates
            // (max 6)".
            return opening + " is not published because it carries " + std::to_string(event.amount)
                   + " certificates (max 6); " + announced + ".";
        case VouchVerdict::TooLarge:
            // Here the amount is the size of the PEM as it would be served, not the size of the
            // file on disk, so the two may differ for the operator.
            return opening + " is not published because what it would serve is " + std::to_string(event.amount)
                   + " bytes (max 8191); " + announced + ".";
        default: return opening + " is not published; " + announced + ".";
    }
}

// Turns an event into a level and a text. Info is used for a publication, a bundle first seen
// unpublished and a restored chain; the other kinds with a text are warnings. A kind without a
// text gives no line.
std::optional<RecordEventLine> describeRecordEvent(const CaRecordEvent& event)
{
    const std::string announced = std::string(kAnnouncedUnpublished);
    switch (event.kind)
    {
        case CaRecordEventKind::Published:
            // A first publication has no earlier entry and reads "generation 3 (was 0)".
            return RecordEventLine {RecordEventLevel::Info,
                                    "CA bundle '" + event.bundlePath + "' is published as generation "
                                        + std::to_string(event.generation) + " (was "
                                        + std::to_string(event.previousGeneration)
                                        + "); that is the generation agents asking this manager are told about."};
        case CaRecordEventKind::Unpublished:
            // Posted only when no earlier entry exists, so no former generation is mentioned.
            return RecordEventLine {RecordEventLevel::Info,
                                    "Unpublished CA bundle at '" + event.bundlePath + "'; " + announced
                                        + ". Publish it with `kelto-manager-certs stamp` or `add` on the master."};
        case CaRecordEventKind::ChangedOutsideTool:
            // Unlike Unpublished, this follows a known entry, so the operator is told which
            // generation was recorded before the change.
            return RecordEventLine {RecordEventLevel::Warning,
                                    "CA bundle '" + event.bundlePath
                                        + "' changed outside the tool and is not published; previous publication "
                                        + std::to_string(event.previousGeneration) + "; " + announced
                                        + " until `kelto-manager-certs stamp` is run on the master."};
        case CaRecordEventKind::NotPublished:
            return RecordEventLine {RecordEventLevel::Warning, describeNotPublished(event)};
        case CaRecordEventKind::RecordPersistFailed:
            // The new record is in place in this case, so the text must not say that the write
            // failed.
            if (event.directoryFlushOnly)
            {
                return RecordEventLine {RecordEventLevel::Warning,
                                        "The CA bundle publication record at '" + event.recordPath
                                            + "' was written but its directory could not be flushed ("
                                            + errorText(event.errorCode)
                                            + "); the record is correct now, but a power loss could bring the "
                                              "previous one back."};
            }
            // Posted once for a row of failures, so the text has to mention the retries that
            // follow without a line of their own.
            return RecordEventLine {
                RecordEventLevel::Warning,
                "Cannot persist the CA bundle publication record at '" + event.recordPath
                    + "': " + errorText(event.errorCode)
                    + "; the publication is kept in memory and the write is retried, so serving and vouching are "
                      "unaffected -- but a restart before it succeeds reports this bundle as seen for the first "
                      "time again."};
        case CaRecordEventKind::ChainLost:
        {
            // The text can say that the file did not change because the source posts this kind
            // only when it judges the same content again.
            std::string text = "The CA bundle '" + event.bundlePath
                               + "' no longer chains to the served leaf certificate, and the file did not change: "
                                 "a validity window closed";
            // The detail can be empty, and the brackets are then left out.
            if (!event.detail.empty())
            {
                text += " (" + event.detail + ")";
            }
            text += ". GET /cacerts answers 503 ca_mismatch from now on";
            // If the earlier generation was 0, agents were already told there was no published
            // bundle, so nothing changes for them and the clause is dropped. With 5 it ends in
            // "instead of 5".
            if (event.previousGeneration != 0)
            {
                text += ", and " + announced + " instead of " + std::to_string(event.previousGeneration);
            }
            text += "; renew the CA or the certificate.";
            return RecordEventLine {RecordEventLevel::Warning, std::move(text)};
        }
        case CaRecordEventKind::ChainRestored:
        {
            std::string text = "The CA bundle '" + event.bundlePath
                               + "' chains to the served leaf certificate again, and the file did not change: a "
                                 "validity window opened. GET /cacerts serves it from now on";
            // The chain can hold again while the bundle still has no vouched generation; the text
            // then speaks only of serving it.
            if (event.generation != 0)
            {
                text += ", published as generation " + std::to_string(event.generation);
            }
            text += ".";
            return RecordEventLine {RecordEventLevel::Info, std::move(text)};
        }
        // Also covers None, the kind that stands for nothing to report.
        default: return std::nullopt;
    }
}

} // namespace portald::http
