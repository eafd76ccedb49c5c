// The interface of the geo manager: the city and AS-number databases, their sync from a
// manifest, their status and locators for lookups.
#pragma once
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <geo/errorCode.hpp>
#include <geo/ilocator.hpp>
#include <geo/types.hpp>

namespace geo
{
// The city and AS-number databases, replaced whole while lookups go on.
class IManager
{
public:
    virtual ~IManager() = default;

    // The databases that hold an instance, in name order.
    virtual std::vector<DbInfo> listDbs() const = 0;
    // Brings both databases up to the manifest; failures end in the status.
    virtual void remoteUpsert(const std::string& manifestUrl, const std::string& cityPath, const std::string& asnPath) = 0;
    // Stops the sync at its next check and any transfer in progress.
    virtual void requestShutdown() = 0;
    virtual std::variant<std::shared_ptr<ILocator>, ErrorCode> getLocator(Type type) const = 0;
    // "city" then "asn"; never waits for a sync.
    virtual std::vector<GeoDbStatus> getDbStatus() const = 0;
};
} // namespace geo
