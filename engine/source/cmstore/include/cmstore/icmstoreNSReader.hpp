// The read-only view of one content namespace, for policy builds.
#pragma once
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <base/json.hpp>
#include <base/name.hpp>
#include <cmstore/dataType/integration.hpp>
#include <cmstore/dataType/kvdb.hpp>
#include <cmstore/dataType/policy.hpp>
#include <cmstore/namespaceId.hpp>
#include <cmstore/resourceType.hpp>

namespace cm::store
{
// Read-only view of one content namespace; what policy builds use. Every
// lookup throws std::runtime_error when the resource does not exist or its
// file cannot be read.
class ICMStoreNSReader
{
public:
    virtual ~ICMStoreNSReader() = default;

    virtual const NamespaceId& getNamespaceId() const = 0;

    // (UUID, name) of every resource of the type, in no defined order.
    virtual std::vector<std::tuple<std::string, std::string>> getCollection(ResourceType type) const = 0;
    virtual std::tuple<std::string, ResourceType> resolveNameFromUUID(const std::string& uuid) const = 0;
    virtual std::string resolveUUIDFromName(const std::string& name, ResourceType type) const = 0;

    // The type comes from the name's first part (decoder, output, filter,
    // integration); any other throws.
    virtual bool assetExistsByName(const base::Name& name) const = 0;
    virtual bool assetExistsByUUID(const std::string& uuid) const = 0;

    virtual dataType::Policy getPolicy() const = 0;
    virtual dataType::Integration getIntegrationByName(const std::string& name) const = 0;
    virtual dataType::Integration getIntegrationByUUID(const std::string& uuid) const = 0;
    virtual dataType::KVDB getKVDBByName(const std::string& name) const = 0;
    virtual dataType::KVDB getKVDBByUUID(const std::string& uuid) const = 0;
    virtual json::Json getAssetByName(const base::Name& name) const = 0;
    virtual json::Json getAssetByUUID(const std::string& uuid) const = 0;

    // Output definitions of the space's own outputs set, else of "default".
    virtual std::vector<json::Json> getOutputsForSpace(std::string_view space) const = 0;
};
} // namespace cm::store
