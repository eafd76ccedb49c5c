// Namespace import: the import document parsed, assets prepared, resources and policy
// written into a new namespace.
#include <cmcrud/crudService.hpp>

#include <stdexcept>

#include <fmt/format.h>

#include <base/logging.hpp>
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
void refuseExisting(const cm::store::ICMStore& store, const cm::store::NamespaceId& id)
{
    if (store.existsNamespace(id))
    {
        throw std::runtime_error(
            fmt::format("Namespace '{}' already exists. Import is only allowed into a new namespace", cutText(id)));
    }
}

json::Json parseImportDocument(std::string_view text)
{
    json::Json document;
    try
    {
        document = json::Json(text);
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error(fmt::format("Invalid JSON document for namespace import: {}", e.what()));
    }
    if (!document.exists("/policy"))
    {
        throw std::runtime_error("Invalid namespace import JSON: missing required '/policy' key");
    }
    if (!document.exists("/resources"))
    {
        throw std::runtime_error("Invalid namespace import JSON: missing required '/resources' key");
    }
    if (!document.isObject("/policy"))
    {
        throw std::runtime_error("Invalid namespace import JSON: '/policy' must be an object");
    }
    if (!document.isObject("/resources"))
    {
        throw std::runtime_error("Invalid namespace import JSON: '/resources' must be an object");
    }
    if (document.size() != 2)
    {
        throw std::runtime_error(
            "Invalid namespace import JSON: root object must contain exactly 2 keys: 'policy' and 'resources'");
    }
    return document;
}

// A normalised decoder, filter or output with its checked name (and UUID when required).
std::pair<json::Json, base::Name>
prepareAsset(ResourceType type, const json::Json& document, bool uuidRequired, Warnings& warnings)
{
    json::Json prepared;
    switch (type)
    {
        case ResourceType::DECODER: prepared = normalizeDecoderDocument(document, warnings); break;
        case ResourceType::FILTER: prepared = normalizeFilterDocument(document); break;
        default: prepared = cm::store::normalizeOutputDocument(document); break;
    }
    auto name = getAssetName(prepared);
    if (uuidRequired)
    {
        getAssetUUID(prepared, name);
    }
    checkAssetType(name, cm::store::resourceTypeToString(type));
    return {std::move(prepared), std::move(name)};
}

std::vector<json::Json> elementsOf(const json::Json& document, std::string_view key)
{
    return document.getArray(fmt::format("/resources/{}", key)).value_or(std::vector<json::Json> {});
}

void createKVDB(cm::store::ICMstoreNS& writer, const json::Json& document)
{
    const auto kvdb = cm::store::dataType::KVDB::fromJson(document, true);
    checkResourceTitle(kvdb.getName(), "kvdb");
    writer.createResource(kvdb.getName(), ResourceType::KVDB, kvdbDocument(kvdb));
}
} // namespace

void CrudService::fillNamespace(const std::shared_ptr<cm::store::ICMstoreNS>& writer,
                                const json::Json& document,
                                bool force,
                                std::string_view originSpace,
                                Warnings& warnings) const
{
    const std::shared_ptr<cm::store::ICMStoreNSReader> reader = writer;
    for (const auto& element : elementsOf(document, "kvdbs"))
    {
        createKVDB(*writer, element);
    }
    const std::pair<const char*, ResourceType> assetKinds[] {
        {"decoders", ResourceType::DECODER}, {"filters", ResourceType::FILTER}, {"outputs", ResourceType::OUTPUT}};
    for (const auto& [key, type] : assetKinds)
    {
        for (const auto& element : elementsOf(document, key))
        {
            const auto [prepared, name] = prepareAsset(type, element, true, warnings);
            if (!force)
            {
                validateAsset(reader, prepared);
            }
            writer->createResource(name.fullName(), type, prepared);
        }
    }
    for (const auto& element : elementsOf(document, "integrations"))
    {
        const auto integration = cm::store::dataType::Integration::fromJson(element, true);
        checkResourceTitle(integration.getName(), "integration");
        if (!force)
        {
            validateIntegration(reader, integration);
        }
        writer->createResource(integration.getName(), ResourceType::INTEGRATION, integrationDocument(integration));
    }

    auto policyDocument = document.getJson("/policy").value();
    auto policy = cm::store::dataType::Policy::fromJson(policyDocument);
    if (!force)
    {
        validatePolicy(reader, policy);
    }
    if (!originSpace.empty())
    {
        validateOriginSpace(originSpace);
        policyDocument = policy.toJson();
        policyDocument.setString(originSpace, "/origin_space");
        policy = cm::store::dataType::Policy::fromJson(policyDocument);
    }
    writer->upsertPolicy(policy);
}

Imported CrudService::importNamespace(const cm::store::NamespaceId& id,
                                      std::string_view text,
                                      bool force,
                                      std::string_view originSpace)
{
    const auto store = lockStore();
    try
    {
        refuseExisting(*store, id);
        const auto document = parseImportDocument(text);
        Warnings warnings;
        // Published whole and durable, or not at all: nothing to roll back.
        auto policy =
            store
                ->createNamespace(id,
                                  [&](const auto& writer) { fillNamespace(writer, document, force, originSpace, warnings); })
                ->getPolicy();
        return {std::move(policy), std::move(warnings)};
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error(fmt::format("Failed to import namespace '{}': {}", cutText(id), e.what()));
    }
}

void CrudService::importNamespace(const cm::store::NamespaceId& id,
                                  const std::vector<json::Json>& kvdbs,
                                  const std::vector<json::Json>& decoders,
                                  const std::vector<json::Json>& filters,
                                  const std::vector<json::Json>& integrations,
                                  const json::Json& policyDocument,
                                  bool skipValidation)
{
    const auto store = lockStore();
    refuseExisting(*store, id);
    Warnings warnings;
    store->createNamespace(
        id,
        [&](const std::shared_ptr<cm::store::ICMstoreNS>& writer)
        { fillFromLists(writer, kvdbs, decoders, filters, integrations, policyDocument, skipValidation, warnings); });
    for (const auto& warning : warnings)
    {
        LOG_WARNING("[CM::CRUD] Namespace '{}': {}", cutText(id), warning);
    }
}

void CrudService::fillFromLists(const std::shared_ptr<cm::store::ICMstoreNS>& writer,
                                const std::vector<json::Json>& kvdbs,
                                const std::vector<json::Json>& decoders,
                                const std::vector<json::Json>& filters,
                                const std::vector<json::Json>& integrations,
                                const json::Json& policyDocument,
                                bool skipValidation,
                                Warnings& warnings) const
{
    for (const auto& document : kvdbs)
    {
        createKVDB(*writer, document);
    }
    for (const auto& [list, type] : {std::pair {&decoders, ResourceType::DECODER}, {&filters, ResourceType::FILTER}})
    {
        for (const auto& document : *list)
        {
            const auto [prepared, name] = prepareAsset(type, document, false, warnings);
            if (!skipValidation)
            {
                validateAsset(writer, prepared);
            }
            writer->createResource(name.fullName(), type, prepared);
        }
    }
    for (const auto& document : integrations)
    {
        const auto integration = cm::store::dataType::Integration::fromJson(document, true);
        checkResourceTitle(integration.getName(), "integration");
        if (!skipValidation)
        {
            validateIntegration(writer, integration);
        }
        writer->createResource(integration.getName(), ResourceType::INTEGRATION, integrationDocument(integration));
    }
    const auto policy = cm::store::dataType::Policy::fromJson(policyDocument);
    if (!skipValidation)
    {
        validatePolicy(writer, policy);
    }
    writer->upsertPolicy(policy);
}
} // namespace cm::crud
