// Builds one loaded key-value database from its document and finds a key in it.
#include "kvMapStore.hpp"

#include <utility>

namespace kvdbstore
{
KVMapStore::KVMapStore(json::Json document)
    : m_document(std::move(document))
    , m_entries(m_document.extractObjectMembers())
{
}

const json::Json* KVMapStore::find(const std::string& key) const
{
    const auto it = m_entries.find(key);
    return it == m_entries.end() ? nullptr : &it->second;
}
} // namespace kvdbstore
