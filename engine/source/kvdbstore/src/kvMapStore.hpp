// One loaded key-value database: its document and the map of its members.
#pragma once
#include <string>
#include <unordered_map>

#include <base/json.hpp>

namespace kvdbstore
{
// One loaded database, immutable once built. The values live in the document's
// storage, so the document is declared first and destroyed last.
class KVMapStore
{
public:
    // document: a compact copy whose root is an object.
    explicit KVMapStore(json::Json document);

    // Null when the key is absent.
    const json::Json* find(const std::string& key) const;

private:
    json::Json m_document;
    std::unordered_map<std::string, json::Json> m_entries;
};
} // namespace kvdbstore
