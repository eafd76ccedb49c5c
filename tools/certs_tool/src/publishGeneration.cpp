// publishGeneration: the generation from the clock, the leaf's chain, the write.
#include <ctime>

#include "certs_tool/publication.hpp"

namespace manager_certs
{
namespace
{
// Turns a certificate list into a published bundle: checks it, settles its generation, renders the
// block and PEM text, and writes both in one atomic step. Without an explicit generation, the
// clock supplies one, possibly after waiting for the next second. Checks that depend on time
// therefore run after that choice, while the cheap ones run before it. Every refusal before the
// write leaves the existing bundle as it was. Exit code 1 marks a refused list or clock, and 2 a
// failure to produce or write the output.
struct ClockChoice
{
    // Empty exactly when refusal holds the reason.
    std::optional<int64_t> generation;
    std::string refusal;
};

ClockChoice generationFromClock(const WriteContext& context)
{
    TimeSource clock = withSystemDefaults(context.clock);
    const int64_t current = context.currentGeneration;
    const int64_t start = portald::common::epochSeconds(clock.now());
    const std::string behind = "clock is behind the current publication " + std::to_string(current);
    if (current > start)
    {
        return {std::nullopt, behind};
    }
    // A past publication leaves the present second free: current 100 and start 105 give 105 at
    // once. When current equals start, or is 0 or less, the loop below waits for a later second,
    // so 100 and 100 give 101 at the earliest.
    if (current > 0 && current < start)
    {
        return {start, {}};
    }
    const int64_t startedAt = clock.monotonic() / 1'000'000'000;
    for (;;)
    {
        clock.sleepPastNextSecond();
        const int64_t now = portald::common::epochSeconds(clock.now());
        if (current > now)
        {
            return {std::nullopt, behind};
        }
        // Only reached with a current generation of 0 or less; if current equals start, a step
        // backwards is already caught as being behind.
        if (now < start)
        {
            return {std::nullopt, "the clock moved backwards while waiting for the next second"};
        }
        if (now > start)
        {
            return {now, {}};
        }
        // Measured on the monotonic clock, because the wall clock is the one that may be stuck.
        // Whole seconds are compared, so a wait begun at 50 gives up once the counter reads 53.
        if (clock.monotonic() / 1'000'000'000 - startedAt > 2)
        {
            return {std::nullopt,
                    "the clock did not advance past " + std::to_string(start) + " within " + std::to_string(3) +
                        " seconds"};
        }
    }
}

bool chains(const WriteContext& context, const ca_bundle::CertificateList& certificates)
{
    // Having no served leaf counts as not chaining, so nothing can be published without one.
    return context.servedLeaf != nullptr && ca_bundle::leafChainsToAnyCa(context.servedLeaf, certificates, std::nullopt);
}
} // namespace

PublishResult failPublish(const WriteContext& context, int code, const std::string& text)
{
    PublishResult result;
    result.code = code;
    result.message = context.command + ": " + text;
    return result;
}

PublishResult publishGeneration(const WriteContext& context,
                                const ca_bundle::CertificateList& certificates,
                                const GenerationCheck& generationCheck,
                                std::optional<int64_t> explicitGeneration)
{
    if (certificates.empty())
    {
        return failPublish(context, 1, "0 certificates");
    }
    if (certificates.size() > ca_bundle::kMaxCertificates)
    {
        return failPublish(context, 1,
                           std::to_string(certificates.size()) + " certificates (max " +
                               std::to_string(ca_bundle::kMaxCertificates) + ")");
    }
    if (!chains(context, certificates))
    {
        return failPublish(context, 1, "no CA signs the served leaf");
    }
    int64_t generation = 0;
    if (explicitGeneration)
    {
        // Skips the clock and its comparison with the current generation; a caller passing a
        // number has to do that comparison, as runFromMaster does.
        generation = *explicitGeneration;
    }
    else
    {
        ClockChoice choice = generationFromClock(context);
        if (!choice.generation)
        {
            return failPublish(context, 1, choice.refusal);
        }
        generation = *choice.generation;
    }
    if (generationCheck)
    {
        // Runs on the final number, after any waiting, so validity is judged at the time being
        // published.
        std::string problem = generationCheck(generation);
        if (!problem.empty())
        {
            return failPublish(context, 1, problem);
        }
    }
    // The wait for the next second may have crossed a certificate's expiry.
    if (!chains(context, certificates))
    {
        return failPublish(context, 1, "no CA signs the served leaf");
    }
    std::string pem = ca_bundle::serializeCertificates(certificates);
    // The list is known to be non-empty here, so empty text can only mean that serialization
    // failed.
    if (pem.empty())
    {
        return failPublish(context, 2, "empty serialization, refusing to write");
    }
    if (pem.size() > ca_bundle::kMaxSerializedBytes)
    {
        return failPublish(context, 1,
                           std::to_string(pem.size()) + " bytes (max " +
                               std::to_string(ca_bundle::kMaxSerializedBytes) + ")");
    }
    ca_bundle::PublicationBlock block;
    block.generation = generation;
    block.contentSha256 = ca_bundle::contentSha256(certificates);
    if (block.contentSha256.empty())
    {
        return failPublish(context, 2, "empty content hash, refusing to write");
    }
    time_t seconds = static_cast<time_t>(generation);
    tm utc {};
    char updated[32];
    // An explicit generation may be as large as INT64_MAX, whose year does not fit in tm; gmtime_r
    // then returns null and the write is refused.
    if (gmtime_r(&seconds, &utc) == nullptr || std::strftime(updated, sizeof updated, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
    {
        return failPublish(context, 2, "cannot format the publication time, refusing to write");
    }
    block.updated = updated;
    block.writtenBy = context.writer.empty() ? "kelto-manager-certs" : context.writer;

    // The block comes before the PEM text. Its digest covers the certificates alone, and the size
    // limit above was likewise applied without the block.
    std::string bytes = ca_bundle::renderBlock(block) + pem;
    AtomicWriteResult written =
        writeAtomically(context.directoryFd, context.bundleName, bytes, context.identity, context.fileOps);
    PublishResult result;
    if (!written.ok)
    {
        result.code = 2;
        result.message = context.command + ": " + written.message;
        return result;
    }
    result.generation = generation;
    result.directoryNotFlushed = written.directoryNotFlushed;
    // The bundle is already in place at this point, so the result remains a success and the
    // message serves as the warning callers print.
    if (written.directoryNotFlushed)
    {
        result.message = context.command + ": " + written.message;
    }
    return result;
}
} // namespace manager_certs
