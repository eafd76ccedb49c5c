// Streams a type's IOC documents page by page to a callback, and reads the per-type
// data hashes of the IOC index.
#include <kiconnector/kindexerConnector.hpp>

#include <base/logging.hpp>
#include <kiconnector/iindexerConnectorAsync.hpp>

#include "indices.hpp"

namespace kiconnector
{
namespace
{
// This document sits in the same index as the IOC documents, so it is fetched by its id and not by
// a type.
constexpr std::string_view kHashDocumentId = "__ioc_type_hashes__";

// Built on the first call and kept for the life of the program; the initialization of a local
// static is thread-safe, so concurrent streams can share it.
const nlohmann::json& iocSourceFilter()
{
    // A field missing from this list does not reach the callback of streamIocsByType.
    // document.name has to stay: a document without it is skipped there.
    static const nlohmann::json filter {{"includes",
                                         {"document.name",
                                          "document.type",
                                          "document.id",
                                          "document.software.type",
                                          "document.software.name",
                                          "document.software.alias",
                                          "document.confidence",
                                          "document.first_seen",
                                          "document.last_seen",
                                          "document.feed.name",
                                          "document.tags",
                                          "document.provider"}},
                                        {"excludes", nlohmann::json::array()}};
    return filter;
}
} // namespace

// An empty optional means that the query gave no result or that the document is absent; a document
// that is there but unreadable throws. A readable document without usable entries gives an empty
// map.
std::optional<std::map<std::string, std::string>>
KIndexerConnector::getIocTypeHashes(std::optional<std::string_view> consumer)
{
    const nlohmann::json query {{"ids", {{"values", {std::string(kHashDocumentId)}}}}};
    std::optional<json::Json> kept;
    const auto count = queryByBatches(
        indices::kIocData,
        query.dump(),
        1,
        [&kept](const json::Json& document)
        {
            // Keeps a copy of the first document only, since it is parsed after the query has
            // ended. Without _id the root holds just the document's own members, which matters
            // when the root itself is walked below.
            if (!kept)
            {
                kept = document;
                kept->erase("/_id");
            }
        },
        std::nullopt,
        consumer);
    if (!count)
    {
        return std::nullopt;
    }
    if (!kept)
    {
        // The document is there but could not be read: not the same as absent.
        if (count->failed > 0)
        {
            throw IndexerConnectorException("Invalid __ioc_type_hashes__ document format");
        }
        LOG_DEBUG("[indexer-connector] Hash document '{}' not found in index '{}'", kHashDocumentId, indices::kIocData);
        return std::nullopt;
    }
    // Parsing without exceptions turns malformed text into a discarded value, which is not an
    // object either, so one check covers both cases.
    const auto document = nlohmann::json::parse(kept->str(), nullptr, false);
    if (!document.is_object())
    {
        throw IndexerConnectorException("Invalid __ioc_type_hashes__ document format");
    }
    const auto typeHashes = document.find("type_hashes");
    // Accepts two layouts: the types under type_hashes, or directly at the root when that member
    // is missing or not an object.
    const auto& source = typeHashes != document.end() && typeHashes->is_object() ? *typeHashes : document;
    std::map<std::string, std::string> hashes;
    // Entries of another shape are skipped, not treated as errors: {"a": {"hash": {"sha256":
    // "x"}}, "b": 1} gives only a with x.
    for (const auto& [type, entry] : source.items())
    {
        if (!entry.is_object())
        {
            continue;
        }
        const auto hash = entry.find("hash");
        if (hash == entry.end() || !hash->is_object())
        {
            continue;
        }
        const auto sha256 = hash->find("sha256");
        if (sha256 != hash->end() && sha256->is_string())
        {
            hashes.emplace(type, sha256->get<std::string>());
        }
    }
    return hashes;
}

// Both arguments are checked before any query is sent. The callback runs inside queryByBatches,
// once for each named document.
std::optional<BatchCount> KIndexerConnector::streamIocsByType(std::string_view iocType,
                                                              std::size_t batchSize,
                                                              const IocCallback& onIoc,
                                                              std::optional<std::string_view> consumer)
{
    if (iocType.empty())
    {
        throw std::runtime_error("iocType cannot be empty");
    }
    if (!onIoc)
    {
        throw std::runtime_error("onIoc callback cannot be empty");
    }
    const nlohmann::json query {{"term", {{"document.type", std::string(iocType)}}}};
    std::size_t delivered = 0;
    std::size_t unnamed = 0;
    const auto count = queryByBatches(
        indices::kIocData,
        query.dump(),
        batchSize,
        [&](const json::Json& source)
        {
            const auto name = source.getString("/document/name");
            // The name is the callback's first argument, so a document without one cannot be
            // delivered. It is counted apart, because queryByBatches did read it successfully.
            if (!name || name->empty())
            {
                LOG_WARNING("[indexer-connector] IOC document without document.name field, skipping");
                ++unnamed;
                return;
            }
            onIoc(*name, source.str("/document").value_or("null"));
            // Counted after the callback returns, so a call that throws is not counted as
            // delivered.
            ++delivered;
        },
        iocSourceFilter().dump(),
        consumer);
    if (!count)
    {
        return std::nullopt;
    }
    // Unnamed documents are added to the failed ones: 7 delivered, 1 failed in the query and 2
    // unnamed give 7 and 3.
    return BatchCount {delivered, count->failed + unnamed};
}
} // namespace kiconnector
