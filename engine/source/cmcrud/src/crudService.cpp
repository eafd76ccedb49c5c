// The content service's operations: namespaces, policies and resources, validated and
// written through the store.
#include <cmcrud/crudService.hpp>

#include <stdexcept>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <builder/ivalidator.hpp>
#include <cmcrud/assetDocuments.hpp>
#include <cmcrud/contentNames.hpp>
#include <cmstore/icmstore.hpp>
#include <cmstore/outputs.hpp>

#include "crudFailure.hpp"
#include "documentForms.hpp"

namespace cm::crud
{
using cm::store::ResourceType;

namespace
{
void throwIfInvalid(const std::optional<base::Error>& error, const std::string& prefix)
{
    if (error)
    {
        throw std::runtime_error(prefix + ": " + error->message);
    }
}

// Decide update or create for an integration or key-value database: the UUID
// to update, or none to create.
std::optional<std::string> ownedUUID(const cm::store::ICMStoreNSReader& reader, const std::string& uuid,
                                     ResourceType type)
{
    if (uuid.empty() || !reader.assetExistsByUUID(uuid))
    {
        return std::nullopt;
    }
    const auto [name, existing] = reader.resolveNameFromUUID(uuid);
    if (existing != type)
    {
        throw std::runtime_error(fmt::format("UUID '{}' already belongs to {} '{}'", cutText(uuid),
                                             cm::store::resourceTypeToString(existing), name));
    }
    return uuid;
}
} // namespace

CrudService::CrudService(const std::shared_ptr<cm::store::ICMStore>& store,
                         const std::shared_ptr<builder::IValidator>& validator)
    : m_store(store)
    , m_validator(validator)
{
    if (!store)
    {
        throw std::invalid_argument("CrudService: store pointer cannot be null");
    }
    if (!validator)
    {
        throw std::invalid_argument("CrudService: validator pointer cannot be null");
    }
}

std::shared_ptr<cm::store::ICMStore> CrudService::lockStore() const
{
    if (auto store = m_store.lock())
    {
        return store;
    }
    throw std::runtime_error("CMStore is no longer available");
}

std::shared_ptr<builder::IValidator> CrudService::lockValidator() const
{
    if (auto validator = m_validator.lock())
    {
        return validator;
    }
    throw std::runtime_error("Validator is no longer available");
}

std::shared_ptr<cm::store::ICMStoreNSReader> CrudService::readerOf(cm::store::ICMStore& store,
                                                                   const cm::store::NamespaceId& id) const
{
    auto reader = store.getNSReader(id);
    if (!reader)
    {
        throw std::runtime_error(fmt::format("Namespace '{}' does not exist", cutText(id)));
    }
    return reader;
}

std::shared_ptr<cm::store::ICMstoreNS> CrudService::writerOf(cm::store::ICMStore& store,
                                                             const cm::store::NamespaceId& id) const
{
    auto writer = store.getNS(id);
    if (!writer)
    {
        throw std::runtime_error(fmt::format("Namespace '{}' does not exist", cutText(id)));
    }
    return writer;
}

void CrudService::validatePolicy(const std::shared_ptr<cm::store::ICMStoreNSReader>& reader,
                                 const cm::store::dataType::Policy& policy) const
{
    throwIfInvalid(lockValidator()->validatePolicy(reader, policy),
                   fmt::format("Policy validation failed in namespace '{}'", reader->getNamespaceId().toStr()));
}

void CrudService::validateIntegration(const std::shared_ptr<cm::store::ICMStoreNSReader>& reader,
                                      const cm::store::dataType::Integration& integration) const
{
    throwIfInvalid(lockValidator()->validateIntegration(reader, integration),
                   fmt::format("Integration validation failed for '{}' in namespace '{}'", integration.getName(),
                               reader->getNamespaceId().toStr()));
}

void CrudService::validateAsset(const std::shared_ptr<cm::store::ICMStoreNSReader>& reader,
                                const json::Json& asset) const
{
    throwIfInvalid(lockValidator()->validateAsset(reader, asset),
                   fmt::format("Asset validation failed in namespace '{}'", reader->getNamespaceId().toStr()));
}

std::vector<cm::store::NamespaceId> CrudService::listNamespaces() const
{
    return lockStore()->getNamespaces();
}

void CrudService::createNamespace(const cm::store::NamespaceId& id)
{
    wrapFailure(fmt::format("Failed to create namespace '{}'", cutText(id)), [&] { lockStore()->createNamespace(id); });
}

bool CrudService::existsNamespace(const cm::store::NamespaceId& id) const
{
    return lockStore()->existsNamespace(id);
}

void CrudService::setNamespaceUsers(NamespaceUsers users)
{
    m_namespaceUsers = std::move(users);
}

void CrudService::deleteNamespace(const cm::store::NamespaceId& id)
{
    wrapFailure(fmt::format("Failed to delete namespace '{}'", cutText(id)),
                [&]
                {
                    const auto store = lockStore();
                    // A route or session keeps running its built policy, but would come
                    // up without one at the next start.
                    if (m_namespaceUsers)
                    {
                        if (const auto users = m_namespaceUsers(id); !users.empty())
                        {
                            throw std::runtime_error(fmt::format("namespace is in use by {}", fmt::join(users, ", ")));
                        }
                    }
                    store->deleteNamespace(id);
                });
}

void CrudService::upsertPolicy(const cm::store::NamespaceId& id, const json::Json& document)
{
    wrapFailure(fmt::format("Failed to upsert policy in namespace '{}'", cutText(id)),
                [&]
                {
                    const auto store = lockStore();
                    const auto writer = writerOf(*store, id);
                    const auto policy = cm::store::dataType::Policy::fromJson(document);
                    validatePolicy(writer, policy);
                    writer->upsertPolicy(policy);
                });
}

void CrudService::deletePolicy(const cm::store::NamespaceId& id)
{
    wrapFailure(fmt::format("Failed to delete policy in namespace '{}'", cutText(id)),
                [&]
                {
                    const auto store = lockStore();
                    writerOf(*store, id)->deletePolicy();
                });
}

std::vector<std::pair<std::string, std::string>> CrudService::listResources(const cm::store::NamespaceId& id,
                                                                            ResourceType type) const
{
    return wrapFailure(
        fmt::format("Failed to list resources of type '{}' in namespace '{}'", cm::store::resourceTypeToString(type),
                    cutText(id)),
        [&]
        {
            const auto store = lockStore();
            std::vector<std::pair<std::string, std::string>> result;
            for (const auto& [uuid, name] : readerOf(*store, id)->getCollection(type))
            {
                result.emplace_back(uuid, name);
            }
            return result;
        });
}

json::Json CrudService::getResourceByUUID(const cm::store::NamespaceId& id, const std::string& uuid) const
{
    return wrapFailure(
        fmt::format("Failed to get resource with UUID '{}' in namespace '{}'", cutText(uuid), cutText(id)),
        [&]
        {
            const auto store = lockStore();
            const auto reader = readerOf(*store, id);
            const auto [name, type] = reader->resolveNameFromUUID(uuid);
            switch (type)
            {
                case ResourceType::DECODER:
                case ResourceType::OUTPUT:
                case ResourceType::FILTER: return reader->getAssetByUUID(uuid);
                case ResourceType::INTEGRATION: return integrationDocument(reader->getIntegrationByUUID(uuid));
                case ResourceType::KVDB: return kvdbDocument(reader->getKVDBByUUID(uuid));
                default: throw std::runtime_error("Unsupported resource type for getResourceByUUID");
            }
        });
}

Warnings CrudService::upsertResource(const cm::store::NamespaceId& id, ResourceType type, const json::Json& document)
{
    const auto typeName = cm::store::resourceTypeToString(type);
    Warnings warnings;
    wrapFailure(
        fmt::format("Failed to upsert resource of type '{}' in namespace '{}'", typeName, cutText(id)),
        [&]
        {
            const auto store = lockStore();
            const auto writer = writerOf(*store, id);
            // Integrations and key-value databases are updated by the UUID they own, else created.
            const auto upsertOwned = [&](const std::string& uuid, const std::string& name, const json::Json& form)
            {
                if (const auto owned = ownedUUID(*writer, uuid, type))
                {
                    writer->updateResourceByUUID(*owned, form);
                }
                else
                {
                    writer->createResource(name, type, form);
                }
            };
            json::Json prepared;
            switch (type)
            {
                case ResourceType::DECODER: prepared = normalizeDecoderDocument(document, warnings); break;
                case ResourceType::OUTPUT: prepared = cm::store::normalizeOutputDocument(document); break;
                case ResourceType::FILTER: prepared = normalizeFilterDocument(document); break;
                case ResourceType::INTEGRATION:
                {
                    const auto integration = cm::store::dataType::Integration::fromJson(document, false);
                    validateIntegration(writer, integration);
                    upsertOwned(integration.getUUID(), integration.getName(), integrationDocument(integration));
                    return;
                }
                case ResourceType::KVDB:
                {
                    const auto kvdb = cm::store::dataType::KVDB::fromJson(document, false);
                    upsertOwned(kvdb.getUUID(), kvdb.getName(), kvdbDocument(kvdb));
                    return;
                }
                default: throw std::runtime_error("Unsupported resource type in upsertResource");
            }

            const auto name = getAssetName(prepared);
            checkAssetType(name, typeName);
            validateAsset(writer, prepared);
            if (writer->assetExistsByName(name))
            {
                writer->updateResourceByName(name.fullName(), type, prepared);
            }
            else
            {
                writer->createResource(name.fullName(), type, prepared);
            }
        });
    return warnings;
}

void CrudService::deleteResourceByUUID(const cm::store::NamespaceId& id, const std::string& uuid)
{
    wrapFailure(fmt::format("Failed to delete resource with UUID '{}' in namespace '{}'", cutText(uuid), cutText(id)),
                [&]
                {
                    const auto store = lockStore();
                    writerOf(*store, id)->deleteResourceByUUID(uuid);
                });
}

Warnings CrudService::validateResource(ResourceType type, const json::Json& document) const
{
    const auto typeName = cm::store::resourceTypeToString(type);
    Warnings warnings;
    wrapFailure(fmt::format("Failed to validate resource of type '{}'", typeName),
                [&]
                {
                    switch (type)
                    {
                        case ResourceType::INTEGRATION:
                        {
                            const auto integration = cm::store::dataType::Integration::fromJson(document, true);
                            checkResourceTitle(integration.getName(), "integration");
                            return;
                        }
                        case ResourceType::KVDB:
                        {
                            const auto kvdb = cm::store::dataType::KVDB::fromJson(document, true);
                            checkResourceTitle(kvdb.getName(), "kvdb");
                            return;
                        }
                        case ResourceType::DECODER:
                        case ResourceType::FILTER:
                        {
                            const auto prepared = type == ResourceType::DECODER ? normalizeDecoderDocument(document, warnings)
                                                                                : normalizeFilterDocument(document);
                            const auto name = getAssetName(prepared);
                            getAssetUUID(prepared, name);
                            checkAssetType(name, typeName);
                            throwIfInvalid(lockValidator()->validateAssetShallow(prepared),
                                           fmt::format("Validation failed for '{}'", typeName));
                            return;
                        }
                        default: throw std::runtime_error(fmt::format("Unsupported resource type '{}'", typeName));
                    }
                });
    return warnings;
}
} // namespace cm::crud
