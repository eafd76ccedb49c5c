// Reads and writes one entry of the IOC sync's state document.
#include "syncedIocDatabase.hpp"

#include <stdexcept>

namespace ioc::sync
{
// An empty hash is accepted, because a type that was never synchronised is saved that way; a
// missing one is an error. The status is not read and starts as READY.
SyncedIOCDatabase SyncedIOCDatabase::fromJson(const json::Json& json)
{
    SyncedIOCDatabase entry;
    auto type = json.getString("/ioc_type");
    if (!type || type->empty())
    {
        throw std::runtime_error("SyncedIOCDatabase::fromJson: Missing/empty ioc_type field");
    }
    auto hash = json.getString("/last_data_hash");
    if (!hash)
    {
        throw std::runtime_error("SyncedIOCDatabase::fromJson: Missing last_data_hash field");
    }
    entry.iocType = std::move(*type);
    entry.lastDataHash = std::move(*hash);
    // This field is optional: without it the time stays 0, meaning never.
    if (const auto updated = json.getInt64("/last_successful_update"))
    {
        entry.lastSuccessfulUpdate = static_cast<uint32_t>(*updated);
    }
    return entry;
}

// Writes the hash even when it is empty, because fromJson rejects an entry without that field.
json::Json SyncedIOCDatabase::toJson() const
{
    json::Json json;
    json.setObject();
    json.setString(iocType, "/ioc_type");
    json.setString(lastDataHash, "/last_data_hash");
    json.setInt64(lastSuccessfulUpdate, "/last_successful_update");
    return json;
}
} // namespace ioc::sync
