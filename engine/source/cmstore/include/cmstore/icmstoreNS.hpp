// The read-write view of one content namespace, for the content service.
#pragma once
#include <string>

#include <cmstore/icmstoreNSReader.hpp>

namespace cm::store
{
// Read-write view of one content namespace. Each change rewrites the
// resource file and the namespace index; failures throw std::runtime_error.
class ICMstoreNS : public ICMStoreNSReader
{
public:
    // Returns the content's "/id", or the UUID generated for it.
    virtual std::string createResource(const std::string& name, ResourceType type, const json::Json& content) = 0;
    // The content's "/id" must be the resource's UUID.
    virtual void updateResourceByName(const std::string& name, ResourceType type, const json::Json& content) = 0;
    virtual void updateResourceByUUID(const std::string& uuid, const json::Json& content) = 0;
    virtual void deleteResourceByName(const std::string& name, ResourceType type) = 0;
    virtual void deleteResourceByUUID(const std::string& uuid) = 0;

    virtual void upsertPolicy(const dataType::Policy& policy) = 0;
    virtual void deletePolicy() = 0;
};
} // namespace cm::store
