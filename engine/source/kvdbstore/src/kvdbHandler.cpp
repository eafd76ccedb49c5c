// Exact key lookups on a loaded key-value database.
#include "kvdbHandler.hpp"

#include <stdexcept>
#include <utility>

#include "kvMapStore.hpp"

namespace kvdbstore
{
KVDBHandler::KVDBHandler(std::shared_ptr<const KVMapStore> store)
    : m_store(std::move(store))
{
}

const json::Json& KVDBHandler::get(const std::string& key) const
{
    if (!m_store)
    {
        throw std::out_of_range("KVDBHandler has no backing store (null).");
    }
    // A stored JSON null is still a found value; just an absent key gives a null pointer here.
    if (const auto* value = m_store->find(key))
    {
        return *value;
    }
    throw std::out_of_range("Key not found in KVDB: '" + key + "'.");
}

bool KVDBHandler::contains(const std::string& key) const
{
    // Without a database the answer is false rather than an exception, and the null check must
    // come first.
    return m_store && m_store->find(key) != nullptr;
}
} // namespace kvdbstore
