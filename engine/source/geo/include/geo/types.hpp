// The geo module's shared types: the database kinds, their status for the API and their listing.
#pragma once
#include <cstdint>
#include <string>

#include <base/syncStatus.hpp>

namespace geo
{
enum class Type : int
{
    CITY = 0,
    ASN = 1
};

// "city" or "asn"; std::logic_error "Not handled geo::Type in typeName" otherwise.
std::string typeName(Type type);

using SyncStatus = base::SyncStatus;

struct GeoDbStatus
{
    std::string type;
    bool available {false};
    SyncStatus status {SyncStatus::READY};
    std::string hash;
    uint32_t lastSuccessfulUpdate {0};
};

struct DbInfo
{
    std::string name;
    std::string path;
    std::string hash;
    int64_t createdAt {0};
    Type type {Type::CITY};
};
} // namespace geo
