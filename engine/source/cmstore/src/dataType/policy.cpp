// The policy record: its field reads and checks, defaults, and the document it writes.
#include <cmstore/dataType/policy.hpp>

#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include <base/utils/stringUtils.hpp>
#include <cmstore/dataType/identifier.hpp>

#include "dataType/documentReads.hpp"
#include "plainName.hpp"

namespace cm::store::dataType
{
namespace
{
// Turns policy documents into checked records and back. fromJson settles which fields are required
// and which have defaults, then the constructor checks identifiers, duplicates and the space name,
// so values passed in directly meet the same checks. toJson writes the paths that fromJson reads,
// with defaults already filled in: a policy read without a title is written with this one.
constexpr auto DEFAULT_TITLE = "Untitled Policy";
// Stands for a missing or empty origin space, and is let past the plain name check in the
// constructor by exact comparison.
constexpr auto UNDEFINED_SPACE = "UNDEFINED";

// Tests the type first so that a missing or scalar value fails with the policy's own message
// instead of the one from the size read in readStringList. An empty array is accepted.
std::vector<std::string>
readRequiredArray(const json::Json& document, std::string_view path, const char* notArray, std::string_view notString)
{
    if (!document.isArray(path))
    {
        throw std::runtime_error(notArray);
    }
    return readStringList(document, path, notString);
}

// An empty text counts as missing, so both give the fallback.
std::string nonEmptyStringOr(const json::Json& document, std::string_view path, const char* fallback)
{
    auto text = document.getString(path);
    return text && !text->empty() ? std::move(*text) : std::string(fallback);
}

bool requiredBool(const json::Json& document, std::string_view path, const char* missing)
{
    const auto value = document.getBool(path);
    if (!value)
    {
        throw std::runtime_error(missing);
    }
    return *value;
}

// The array is created before the items are added, so an empty list is written as [] and not left
// out; fromJson refuses a document without its required arrays.
void appendAll(json::Json& document, std::string_view path, const std::vector<std::string>& items)
{
    document.setArray(path);
    for (const auto& item : items)
    {
        document.appendString(item, path);
    }
}
} // namespace

Policy::Policy(std::string title,
               bool enabled,
               std::string rootDecoder,
               std::vector<std::string> integrations,
               std::vector<std::string> filters,
               std::vector<std::string> enrichments,
               std::vector<std::string> outputs,
               std::string originSpace,
               std::string hash,
               bool indexUnclassifiedEvents,
               bool indexDiscardedEvents,
               bool cleanupDecoderVariables)
    : m_title(std::move(title))
    , m_enabled(enabled)
    , m_rootDecoder(std::move(rootDecoder))
    , m_originSpace(std::move(originSpace))
    , m_integrations(std::move(integrations))
    , m_filters(std::move(filters))
    , m_enrichments(std::move(enrichments))
    , m_outputs(std::move(outputs))
    , m_hash(std::move(hash))
    , m_indexUnclassifiedEvents(indexUnclassifiedEvents)
    , m_indexDiscardedEvents(indexDiscardedEvents)
    , m_cleanupDecoderVariables(cleanupDecoderVariables)
{
    // An empty root decoder means the policy has none, so only a non-empty one is checked.
    if (!m_rootDecoder.empty() && !isValidIdentifier(m_rootDecoder))
    {
        throw std::runtime_error(fmt::format("Policy root decoder is not a valid identifier: {}", IDENTIFIER_RULE));
    }
    checkUUIDList(m_integrations, "Integration");
    checkUUIDList(m_outputs, "Output");
    checkUUIDList(m_filters, "Filter");
    // The space names an outputs directory, so it must stay one plain path component.
    if (m_originSpace != UNDEFINED_SPACE && !isPlainName(m_originSpace))
    {
        // The refused text is cut for the message, as its length has not been limited before this
        // point.
        throw std::runtime_error(fmt::format(
            "'origin_space' contains invalid characters: '{}'. Only alphanumeric and underscores are allowed.",
            base::utils::string::truncateWithSize(m_originSpace, 128)));
    }
}

// Fields are read one after another and the first bad one throws, so a document with several
// mistakes reports only one of them.
Policy Policy::fromJson(const json::Json& document)
{
    if (!document.isObject())
    {
        throw std::runtime_error("Policy JSON must be an object");
    }
    auto title = nonEmptyStringOr(document, "/metadata/title", DEFAULT_TITLE);
    const bool enabled = requiredBool(document, "/enabled", "Policy JSON must have a boolean 'enabled' field");

    std::string rootDecoder;
    // Three cases: a string is taken as it is, even when empty; null leaves the root decoder
    // empty; a value such as 5 throws.
    if (auto root = document.getString("/root_decoder"))
    {
        rootDecoder = std::move(*root);
    }
    else if (!document.isNull("/root_decoder"))
    {
        throw std::runtime_error("Policy JSON must have a 'root_decoder' string field or null");
    }

    auto integrations = readRequiredArray(document,
                                          "/integrations",
                                          "Policy JSON must have an 'integrations' array",
                                          "Integration at index {} is not a valid string");
    auto filters = readRequiredArray(
        document, "/filters", "Policy JSON must have a 'filters' array", "Filter at index {} is not a valid string");
    auto enrichments = readRequiredArray(document,
                                         "/enrichments",
                                         "Policy JSON must have an 'enrichments' array",
                                         "Enrichment at index {} is not a valid string");
    // Outputs are optional, unlike the three lists above: without an array the list stays empty.
    std::vector<std::string> outputs;
    if (document.isArray("/outputs"))
    {
        outputs = readStringList(document, "/outputs", "Output at index {} is not a valid string");
    }
    auto originSpace = nonEmptyStringOr(document, "/origin_space", UNDEFINED_SPACE);
    // The hash is carried as given; it is neither computed nor compared here.
    auto hash = nonEmptyStringOr(document, "/hash", "");
    const bool indexUnclassified = requiredBool(
        document, "/index_unclassified_events", "Policy JSON must have a boolean 'index_unclassified_events' field");
    const bool indexDiscarded = requiredBool(
        document, "/index_discarded_events", "Policy JSON must have a boolean 'index_discarded_events' field");
    // The one flag with a default: a document without it gets true, while the other three flags
    // throw when missing.
    const bool cleanup = document.getBool("/cleanup_decoder_variables").value_or(true);

    // Neighbouring arguments share types, four string lists in a row and three flags at the end,
    // so the compiler would not notice a wrong order. It must follow the constructor's parameters.
    return {std::move(title),
            enabled,
            std::move(rootDecoder),
            std::move(integrations),
            std::move(filters),
            std::move(enrichments),
            std::move(outputs),
            std::move(originSpace),
            std::move(hash),
            indexUnclassified,
            indexDiscarded,
            cleanup};
}

// A policy without a root decoder is written with an empty string, not null; fromJson reads both
// as none.
json::Json Policy::toJson() const
{
    json::Json document;
    document.setObject();
    document.setString(m_title, "/metadata/title");
    document.setBool(m_enabled, "/enabled");
    document.setString(m_rootDecoder, "/root_decoder");
    document.setString(m_originSpace, "/origin_space");
    document.setString(m_hash, "/hash");
    appendAll(document, "/integrations", m_integrations);
    appendAll(document, "/filters", m_filters);
    appendAll(document, "/enrichments", m_enrichments);
    appendAll(document, "/outputs", m_outputs);
    document.setBool(m_indexUnclassifiedEvents, "/index_unclassified_events");
    document.setBool(m_indexDiscardedEvents, "/index_discarded_events");
    document.setBool(m_cleanupDecoderVariables, "/cleanup_decoder_variables");
    return document;
}
} // namespace cm::store::dataType
