// validateFullSession: the flatbuffer's layout, ids, cluster, indices and costs checked.
#include <holdings_sync/sessionValidation.hpp>

#include <array>
#include <optional>

#include <text/utf8.hpp>
#include <holdings_sync/agentId.hpp>
#include <holdings_sync/stateIndices.hpp>
#include <holdings_sync/syncSchema_generated.h>

namespace invsync::sync
{

namespace fb = Kelto::SyncSchema;

namespace
{
// Counted in bytes, not characters, and inclusive: 255 passes and 256 is refused. It applies to
// metadata fields, group names and index names.
constexpr size_t kMaxFieldBytes = 255;
constexpr size_t kMaxGroups = 128;
constexpr size_t kMaxIndices = 64;

// Offset, length and terminating zero of an unshared string; offset and length of a byte vector.
constexpr uint64_t kStringOverhead = 9;
constexpr uint64_t kByteVectorOverhead = 8;
// Charged for each element of values, contexts and items, even when several elements refer to the
// same table.
constexpr uint64_t kTableInVector = 8;

// The status defaults to 400 for malformed input; the identity checks pass 403 instead.
ValidationFailure refuse(std::string reason, int status = 400)
{
    return ValidationFailure {status, std::move(reason)};
}

// Maps an absent string to an empty view, so the checks below treat a missing field and an empty
// one alike and need no null tests. The view points into the message and lives no longer than it.
std::string_view view(const flatbuffers::String* text)
{
    return text == nullptr ? std::string_view() : text->string_view();
}

std::string copy(const flatbuffers::String* text)
{
    return std::string(view(text));
}

// A three-byte id costs 12, an empty string 9 and an absent one 0.
uint64_t stringCost(const flatbuffers::String* text)
{
    return text == nullptr ? 0 : text->size() + kStringOverhead;
}

uint64_t bytesCost(const flatbuffers::Vector<uint8_t>* bytes)
{
    return bytes == nullptr ? 0 : bytes->size() + kByteVectorOverhead;
}

// Pairs a field with the name used in its refusal text; the value may be null and is not owned.
struct MetadataField
{
    const char* name;
    const flatbuffers::String* value;
};

// In the order the length check reports them.
std::array<MetadataField, 8> metadataFields(const fb::Start& start)
{
    // Feeds both the length check and the UTF-8 check, so a field added here gets both.
    // unsharedSize and sessionOf name the fields on their own and must be extended separately.
    return {{{"agentname", start.agentname()},
             {"agentversion", start.agentversion()},
             {"architecture", start.architecture()},
             {"hostname", start.hostname()},
             {"osname", start.osname()},
             {"osplatform", start.osplatform()},
             {"ostype", start.ostype()},
             {"osversion", start.osversion()}}};
}

// An absent list passes. The entry count is tested before the loop, so an oversized list is
// refused without being walked.
bool listWithinLimits(const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>* list, size_t maxEntries)
{
    if (list == nullptr)
    {
        return true;
    }
    if (list->size() > maxEntries)
    {
        return false;
    }
    for (const auto* entry : *list)
    {
        if (view(entry).size() > kMaxFieldBytes)
        {
            return false;
        }
    }
    return true;
}

// Counts the entries only and leaves out the list's own length, which keeps the total on the low
// side.
uint64_t listCost(const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>* list)
{
    uint64_t total = 0;
    if (list != nullptr)
    {
        for (const auto* entry : *list)
        {
            total += stringCost(entry);
        }
    }
    return total;
}

// What the referenced data would occupy if nothing were shared.
uint64_t unsharedSize(const fb::FullSession& session, const fb::Start& start)
{
    // FlatBuffers verification accepts several offsets to one object, so a small body can describe
    // far more data than it holds. Here each reference is charged in full: 1000 values sharing one
    // 500-byte data vector cost 508 each for the data alone, over 508,000 in total. Padding and
    // field tables are not counted, so a message that shares nothing stays within its body size.
    uint64_t total = 0;
    for (const auto* text : {start.module_(),
                             start.architecture(),
                             start.hostname(),
                             start.osname(),
                             start.osplatform(),
                             start.ostype(),
                             start.osversion(),
                             start.agentversion(),
                             start.agentname(),
                             start.agentid(),
                             start.clustername()})
    {
        total += stringCost(text);
    }
    total += listCost(start.index()) + listCost(start.groups());

    // The accessor returns null unless the payload is of that type, so at most one of the two
    // branches runs.
    if (const auto* data = session.payload_as_SyncData())
    {
        if (const auto* values = data->values())
        {
            for (const auto* value : *values)
            {
                total += kTableInVector + stringCost(value->id()) + stringCost(value->index()) +
                         bytesCost(value->data());
            }
        }
        if (const auto* contexts = data->contexts())
        {
            for (const auto* context : *contexts)
            {
                total += kTableInVector + stringCost(context->id()) + stringCost(context->index()) +
                         bytesCost(context->data());
            }
        }
    }
    else if (const auto* cleans = session.payload_as_Cleans())
    {
        if (const auto* items = cleans->items())
        {
            for (const auto* item : *items)
            {
                total += kTableInVector + stringCost(item->index());
            }
        }
    }
    return total;
}

std::optional<ValidationFailure> checkModeAndPayload(const fb::FullSession& session, int8_t mode, uint8_t payloadType)
{
    using Payload = fb::SessionPayload;
    const auto payload = static_cast<Payload>(payloadType);
    // Accepted pairs are mode 0 with SyncData or Cleans, mode 1 with ChecksumModule, and modes 2
    // to 5 with no payload. The processor relies on this when it picks a path by payload alone.
    if (mode == 0 && payload == Payload::SyncData)
    {
        const auto* data = session.payload_as_SyncData();
        // The type tag and the table are separate fields, so a message can name SyncData and carry
        // none; without this test the next line would dereference null.
        if (data == nullptr)
        {
            return refuse("FullSession is missing its SyncData table");
        }
        if (data->values() == nullptr || data->values()->size() == 0)
        {
            return refuse("SyncData must carry at least one value");
        }
        return std::nullopt;
    }
    if (mode == 0 && payload == Payload::Cleans)
    {
        const auto* cleans = session.payload_as_Cleans();
        if (cleans == nullptr)
        {
            return refuse("FullSession is missing its Cleans table");
        }
        if (cleans->items() == nullptr || cleans->items()->size() == 0)
        {
            return refuse("Cleans must carry at least one item");
        }
        return std::nullopt;
    }
    if (mode == 1 && payload == Payload::ChecksumModule)
    {
        const auto* checksum = session.payload_as_ChecksumModule();
        if (checksum == nullptr)
        {
            return refuse("FullSession is missing its ChecksumModule table");
        }
        const auto index = view(checksum->index());
        // Refused at once, whereas foreign indices in Cleans or in Start are let through here and
        // skipped later by the processor.
        if (index.empty() || !isAgentScopedStateIndex(index))
        {
            return refuse("ChecksumModule index must be an agent-scoped state index");
        }
        if (view(checksum->checksum()).empty())
        {
            return refuse("ChecksumModule is missing the checksum");
        }
        return std::nullopt;
    }
    if (mode >= 2 && mode <= 5 && payload == Payload::NONE)
    {
        return std::nullopt;
    }
    // Reached by modes outside 0 to 5, negative ones included, and by mismatches such as mode 1
    // with SyncData.
    return refuse("Invalid mode/payload combination");
}

// Keeps order and duplicates, and turns an absent list into an empty one.
std::vector<std::string> copyList(const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>* list)
{
    std::vector<std::string> out;
    if (list != nullptr)
    {
        out.reserve(list->size());
        for (const auto* entry : *list)
        {
            out.emplace_back(view(entry));
        }
    }
    return out;
}

// The module named, and the agent and cluster the session claims those of the connection.
std::optional<ValidationFailure> checkIdentity(const fb::Start& start, std::string_view agentId, std::string_view clusterName)
{
    if (view(start.module_()).empty())
    {
        return refuse("Start is missing the module name");
    }
    const auto claimedId = view(start.agentid());
    // Form is tested before equality, on both ids, so a malformed id gives 400 and a well-formed
    // id of another agent gives 403.
    if (!common::isCanonicalAgentId(claimedId) || !common::isCanonicalAgentId(agentId))
    {
        return refuse("Agent id must be a canonical agent id");
    }
    if (claimedId != agentId)
    {
        return refuse("identity mismatch", 403);
    }
    // Follows the same pattern as the id: a missing name is a 400, a different one a 403 with the
    // same wording as an id mismatch.
    const auto claimedCluster = view(start.clustername());
    if (claimedCluster.empty())
    {
        return refuse("Start is missing the cluster name");
    }
    if (claimedCluster != clusterName)
    {
        return refuse("identity mismatch", 403);
    }
    return std::nullopt;
}

// Field lengths, list sizes, and no more data referenced than the body carries.
std::optional<ValidationFailure> checkLimits(const fb::FullSession& session, const fb::Start& start, size_t bodySize)
{
    // Stops at the first field that is too long: a 256-byte hostname gives "Start.hostname exceeds
    // 255 bytes".
    for (const auto& field : metadataFields(start))
    {
        if (view(field.value).size() > kMaxFieldBytes)
        {
            return refuse(std::string("Start.") + field.name + " exceeds " + std::to_string(kMaxFieldBytes) +
                          " bytes");
        }
    }
    if (!listWithinLimits(start.groups(), kMaxGroups))
    {
        return refuse("Start.groups exceeds " + std::to_string(kMaxGroups) + " entries of " +
                      std::to_string(kMaxFieldBytes) + " bytes");
    }
    if (!listWithinLimits(start.index(), kMaxIndices))
    {
        return refuse("Start.index exceeds " + std::to_string(kMaxIndices) + " entries of " +
                      std::to_string(kMaxFieldBytes) + " bytes");
    }
    // Compared with the size of the whole body; equality is allowed. Without this, later steps
    // that copy or serialise each referenced value could use far more memory than the request size
    // suggests.
    if (unsharedSize(session, start) > bodySize)
    {
        return refuse("Message references more data than it carries (shared FlatBuffers objects are not accepted)");
    }
    return std::nullopt;
}

// The metadata and groups that reach documents and logs are valid UTF-8.
bool textIsValid(const fb::Start& start)
{
    // Once a value fails, the && skips the remaining scans. These strings end up in the JSON
    // bodies of the query builder, and the json library throws by default when it serialises
    // invalid UTF-8.
    bool valid = true;
    for (const auto& field : metadataFields(start))
    {
        valid = valid && base::utils::isValidUtf8(view(field.value));
    }
    if (const auto* groups = start.groups())
    {
        for (const auto* group : *groups)
        {
            valid = valid && base::utils::isValidUtf8(view(group));
        }
    }
    return valid;
}

// Builds the result after the checks have passed and tests nothing itself; the start table must be
// present because it is dereferenced directly.
ValidatedSession sessionOf(const fb::FullSession& session, int8_t mode, uint8_t payloadType, std::string_view agentId)
{
    const auto& start = *session.start();
    ValidatedSession validated;
    // Points into the body, while the strings and lists below are copies. The caller must keep the
    // body's bytes alive and in place for as long as the payload is read through this pointer, as
    // executeCleans does.
    validated.fullSession = &session;
    validated.mode = mode;
    validated.vdScan = start.vdscan();
    validated.payloadType = payloadType;
    // True for the values 1 and 2 only; the raw value is kept beside it in vdScan.
    validated.wantsVdScan = validated.vdScan == 1 || validated.vdScan == 2;
    validated.module = copy(start.module_());
    // Taken from the connection's id, which checkIdentity has already found equal to the claimed
    // one.
    validated.agentId = std::string(agentId);
    validated.agentName = copy(start.agentname());
    validated.agentVersion = copy(start.agentversion());
    validated.architecture = copy(start.architecture());
    validated.hostname = copy(start.hostname());
    validated.osName = copy(start.osname());
    validated.osPlatform = copy(start.osplatform());
    validated.osType = copy(start.ostype());
    validated.osVersion = copy(start.osversion());
    validated.groups = copyList(start.groups());
    validated.indices = copyList(start.index());
    validated.globalVersion = start.globalversion();
    validated.feedOffset = start.feedoffset();
    validated.clusterName = copy(start.clustername());
    return validated;
}
} // namespace

std::variant<ValidatedSession, ValidationFailure>
validateFullSession(std::span<const uint8_t> body, std::string_view agentId, std::string_view clusterName)
{
    // Has to come first: the accessors used below follow offsets without checking bounds, so
    // reading an unverified body could run past its end. An empty or truncated body is refused
    // here.
    flatbuffers::Verifier verifier(body.data(), body.size());
    if (!verifier.VerifyBuffer<fb::Message>(nullptr))
    {
        return refuse("Body is not a valid inventory sync message");
    }
    const auto* message = flatbuffers::GetRoot<fb::Message>(body.data());
    // Tested before the content is read as a FullSession, so another message type gets its own
    // reason instead of the missing-table one.
    if (message->content_type() != fb::MessageContent::FullSession)
    {
        return refuse("Unsupported message type: expected FullSession");
    }
    const auto* session = message->content_as_FullSession();
    if (session == nullptr)
    {
        return refuse("Message is missing its FullSession table");
    }
    const auto* start = session->start();
    if (start == nullptr)
    {
        return refuse("FullSession is missing its start table");
    }
    // Identity is settled before the payload is examined, so a session claiming another agent gets
    // 403 even when its mode or lists are wrong too.
    if (auto failure = checkIdentity(*start, agentId, clusterName))
    {
        return std::move(*failure);
    }
    const auto mode = static_cast<int8_t>(start->mode());
    const auto payloadType = static_cast<uint8_t>(session->payload_type());
    // Runs on the same mode and payloadType values that are stored in the result, so the pair
    // checked is the pair the processor acts on.
    if (auto failure = checkModeAndPayload(*session, mode, payloadType))
    {
        return std::move(*failure);
    }
    // Precedes the UTF-8 scan, which therefore handles at most 8 fields and 128 groups of 255
    // bytes each.
    if (auto failure = checkLimits(*session, *start, body.size()))
    {
        return std::move(*failure);
    }
    if (!textIsValid(*start))
    {
        return refuse("Start holds bytes that are not valid UTF-8");
    }
    return sessionOf(*session, mode, payloadType, agentId);
}

} // namespace invsync::sync
