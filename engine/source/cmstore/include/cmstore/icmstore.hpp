#pragma once
#include <memory>
#include <vector>

#include <cmstore/icmstoreNS.hpp>
#include <cmstore/namespaceId.hpp>

namespace cm::store
{
// Registry of the content namespaces. Failures throw std::runtime_error.
class ICMStore
{
public:
    virtual ~ICMStore() = default;

    virtual std::shared_ptr<ICMStoreNSReader> getNSReader(const NamespaceId& id) const = 0;
    virtual std::shared_ptr<ICMstoreNS> getNS(const NamespaceId& id) const = 0;
    virtual std::shared_ptr<ICMstoreNS> createNamespace(const NamespaceId& id) = 0;
    // Refused while a pointer handed out for the namespace is still held.
    virtual void deleteNamespace(const NamespaceId& id) = 0;
    virtual void renameNamespace(const NamespaceId& from, const NamespaceId& to) = 0;
    virtual bool existsNamespace(const NamespaceId& id) const = 0;
    virtual std::vector<NamespaceId> getNamespaces() const = 0;
};
} // namespace cm::store
