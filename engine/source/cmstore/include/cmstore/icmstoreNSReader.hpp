#pragma once
#include <string>

#include <cmstore/dataType/kvdb.hpp>
#include <cmstore/namespaceId.hpp>

namespace cm::store
{
// Read-only view of one content namespace.
class ICMStoreNSReader
{
public:
    virtual ~ICMStoreNSReader() = default;

    virtual const NamespaceId& getNamespaceId() const = 0;

    // Throws std::runtime_error when the namespace holds no valid KVDB of that name.
    virtual dataType::KVDB getKVDBByName(const std::string& name) const = 0;
};
} // namespace cm::store
