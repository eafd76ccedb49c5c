// The content store of namespace directories, made at start-up for the builder, the
// content service and the router.
#pragma once
#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <cmstore/icmstore.hpp>

namespace cm::store
{
class CMStoreNS;

// The content store: one directory per namespace under the base path, each
// served by one namespace store held only by the registry.
class CMStore : public ICMStore
{
public:
    // Checks both paths and that the base path is writable, then loads every
    // namespace directory. Throws std::runtime_error on any failure.
    CMStore(std::string_view basePath, std::string_view defaultOutputsPath);
    ~CMStore() override;

    std::shared_ptr<ICMStoreNSReader> getNSReader(const NamespaceId& id) const override;
    std::shared_ptr<ICMstoreNS> getNS(const NamespaceId& id) const override;
    std::shared_ptr<ICMstoreNS> createNamespace(const NamespaceId& id) override;
    // Fills the namespace in a hidden directory beside the others, which a
    // rename publishes; a start removes what an unfinished fill left.
    std::shared_ptr<ICMstoreNS> createNamespace(const NamespaceId& id, const Fill& fill) override;
    void deleteNamespace(const NamespaceId& id) override;
    void renameNamespace(const NamespaceId& from, const NamespaceId& to) override;
    bool existsNamespace(const NamespaceId& id) const override;
    std::vector<NamespaceId> getNamespaces() const override;

private:
    void loadAllNamespacesFromDisk();
    std::shared_ptr<CMStoreNS> find(const NamespaceId& id) const;
    // Under the exclusive lock: throws unless a namespace of that name may be made.
    void checkCreatable(const NamespaceId& id) const;

    std::filesystem::path m_basePath;
    std::filesystem::path m_defaultOutputsPath;
    std::unordered_map<NamespaceId, std::shared_ptr<CMStoreNS>> m_namespaces;
    // Names being filled: taken, though not yet listed.
    std::unordered_set<NamespaceId> m_filling;
    mutable std::shared_mutex m_mutex;
};
} // namespace cm::store
