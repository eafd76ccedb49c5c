// The content store interface: the registry of namespaces.
#pragma once
#include <functional>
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
    // A new namespace that appears whole: `fill` writes it out of sight, through
    // a view valid only during the call, and it is made durable at once and
    // published when fill returns. A throw from fill or from the flush, and a
    // crash before the publication, leave no namespace behind.
    using Fill = std::function<void(const std::shared_ptr<ICMstoreNS>&)>;
    virtual std::shared_ptr<ICMstoreNS> createNamespace(const NamespaceId& id, const Fill& fill) = 0;
    // Refused while a pointer handed out for the namespace is still held.
    virtual void deleteNamespace(const NamespaceId& id) = 0;
    virtual void renameNamespace(const NamespaceId& from, const NamespaceId& to) = 0;
    virtual bool existsNamespace(const NamespaceId& id) const = 0;
    virtual std::vector<NamespaceId> getNamespaces() const = 0;
};
} // namespace cm::store
