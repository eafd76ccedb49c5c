// The content service over the content store and the builder's validator, made at
// start-up for the content API and the content synchroniser.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <cmcrud/icrudService.hpp>

namespace cm::store
{
class ICMStore;
class ICMStoreNSReader;
class ICMstoreNS;
} // namespace cm::store
namespace cm::store::dataType
{
class Integration;
} // namespace cm::store::dataType
namespace builder
{
class IValidator;
} // namespace builder

namespace cm::crud
{
// The content service over the content store and the builder's validator,
// both held by weak reference and locked per operation.
class CrudService final : public ICrudService
{
public:
    // Throws std::invalid_argument for a null store or validator.
    CrudService(const std::shared_ptr<cm::store::ICMStore>& store,
                const std::shared_ptr<builder::IValidator>& validator);

    // What uses a namespace, as texts such as "route 'default'"; none when
    // nothing does. A namespace in use is not deleted.
    using NamespaceUsers = std::function<std::vector<std::string>(const cm::store::NamespaceId&)>;
    // Set once at start-up, before any other call.
    void setNamespaceUsers(NamespaceUsers users);

    std::vector<cm::store::NamespaceId> listNamespaces() const override;
    void createNamespace(const cm::store::NamespaceId& id) override;
    bool existsNamespace(const cm::store::NamespaceId& id) const override;
    void deleteNamespace(const cm::store::NamespaceId& id) override;

    Imported importNamespace(const cm::store::NamespaceId& id,
                             std::string_view document,
                             bool force,
                             std::string_view originSpace) override;
    void importNamespace(const cm::store::NamespaceId& id,
                         const std::vector<json::Json>& kvdbs,
                         const std::vector<json::Json>& decoders,
                         const std::vector<json::Json>& filters,
                         const std::vector<json::Json>& integrations,
                         const json::Json& policy,
                         bool skipValidation) override;

    void upsertPolicy(const cm::store::NamespaceId& id, const json::Json& policy) override;
    void deletePolicy(const cm::store::NamespaceId& id) override;

    std::vector<std::pair<std::string, std::string>> listResources(const cm::store::NamespaceId& id,
                                                                   cm::store::ResourceType type) const override;
    json::Json getResourceByUUID(const cm::store::NamespaceId& id, const std::string& uuid) const override;
    Warnings upsertResource(const cm::store::NamespaceId& id,
                            cm::store::ResourceType type,
                            const json::Json& document) override;
    void deleteResourceByUUID(const cm::store::NamespaceId& id, const std::string& uuid) override;
    Warnings validateResource(cm::store::ResourceType type, const json::Json& document) const override;

private:
    std::shared_ptr<cm::store::ICMStore> lockStore() const;
    std::shared_ptr<builder::IValidator> lockValidator() const;
    std::shared_ptr<cm::store::ICMStoreNSReader> readerOf(cm::store::ICMStore& store,
                                                          const cm::store::NamespaceId& id) const;
    std::shared_ptr<cm::store::ICMstoreNS> writerOf(cm::store::ICMStore& store, const cm::store::NamespaceId& id) const;

    // Write the import's resources and policy into the new namespace; what
    // the assets dropped goes to `warnings`.
    void fillNamespace(const std::shared_ptr<cm::store::ICMstoreNS>& writer,
                       const json::Json& document,
                       bool force,
                       std::string_view originSpace,
                       Warnings& warnings) const;
    void fillFromLists(const std::shared_ptr<cm::store::ICMstoreNS>& writer,
                       const std::vector<json::Json>& kvdbs,
                       const std::vector<json::Json>& decoders,
                       const std::vector<json::Json>& filters,
                       const std::vector<json::Json>& integrations,
                       const json::Json& policy,
                       bool skipValidation,
                       Warnings& warnings) const;

    void validatePolicy(const std::shared_ptr<cm::store::ICMStoreNSReader>& reader,
                        const cm::store::dataType::Policy& policy) const;
    void validateIntegration(const std::shared_ptr<cm::store::ICMStoreNSReader>& reader,
                             const cm::store::dataType::Integration& integration) const;
    void validateAsset(const std::shared_ptr<cm::store::ICMStoreNSReader>& reader, const json::Json& asset) const;

    std::weak_ptr<cm::store::ICMStore> m_store;
    std::weak_ptr<builder::IValidator> m_validator;
    NamespaceUsers m_namespaceUsers;
};
} // namespace cm::crud
