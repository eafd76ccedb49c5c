// The builder: service checks, registration of builders, policy builds, and asset,
// integration and policy validation.
#include <builder/builder.hpp>

#include <stdexcept>
#include <tuple>

#include <fmt/format.h>

#include "builders/buildCtx.hpp"
#include "policy/assetBuilder.hpp"
#include "policy/policy.hpp"
#include "registration.hpp"

namespace builder
{
namespace
{
// Throws the caller's message unchanged, whereas requireDependency builds its message around the
// dependency's name.
template<typename T>
void requireService(const std::shared_ptr<T>& service, const char* message)
{
    if (!service)
    {
        throw std::runtime_error(message);
    }
}

template<typename T>
void requireDependency(const std::shared_ptr<T>& service, const char* name)
{
    if (!service)
    {
        throw std::runtime_error(fmt::format("Builder dependency '{}' is null", name));
    }
}

// Keeps the first element of the resolved tuple, the name. A reader failure passes through as an
// exception, so callers that want to add the uuid and the owner to the message wrap the call in
// their own try block.
std::string resolvedName(const cm::store::ICMStoreNSReader& reader, const std::string& uuid)
{
    return std::get<0>(reader.resolveNameFromUUID(uuid));
}

// The reader's own failures outside the guarded steps become the error too.
template<typename Check>
std::optional<base::Error> asError(Check&& check)
{
    // The check returns an error for a problem it found itself, and anything it throws as
    // std::exception becomes an error with the same text. An exception of another type would still
    // reach the caller.
    try
    {
        return check();
    }
    catch (const std::exception& e)
    {
        return base::Error {e.what()};
    }
}
} // namespace

Builder::Builder(const std::shared_ptr<cm::store::ICMStore>& cmStore,
                 const std::shared_ptr<schemf::IValidator>& schema,
                 const std::shared_ptr<defs::IDefinitionsBuilder>& definitionsBuilder,
                 const std::shared_ptr<IAllowedFields>& allowedFields,
                 const BuilderDeps& deps,
                 const std::shared_ptr<store::IStore>& documentStore)
    : m_cmStore(cmStore)
    , m_schema(schema)
    , m_definitionsBuilder(definitionsBuilder)
    , m_allowedFields(allowedFields)
{
    // The checks run before the registry is filled, and the first null service ends construction
    // with std::runtime_error. Callers therefore get either a complete Builder or none.
    requireService(m_cmStore, "CMStore interface is null");
    requireService(m_schema, "Schema interface is null");
    requireService(m_definitionsBuilder, "Definitions builder is null");
    requireService(m_allowedFields, "Allowed fields is null");
    // A null service would crash the first build or event that reaches it.
    requireDependency(deps.kvdbManager, "kvdbManager");
    requireDependency(deps.iocManager, "iocManager");
    requireDependency(deps.geoManager, "geoManager");
    requireDependency(deps.logManager, "logManager");
    requireDependency(documentStore, "documentStore");

    // One registry is filled here and then shared by the policies from buildPolicy and by the
    // validation contexts, so validation resolves builders from the same set as a real build.
    m_registry = std::make_shared<RegistryType>();
    registerStageBuilders(*m_registry, deps);
    registerOpBuilders(*m_registry, deps);
    // The document store is dereferenced here, which is why its null check has to come earlier.
    // This constructor passes it on by reference and keeps no pointer to it.
    registerEnrichmentBuilders(*m_registry, deps, *documentStore);
}

Builder::~Builder() = default;

// Each call makes a new policy that shares this builder's services and registry. Unlike the
// validate methods it has no asError around it, so a failed construction reaches the caller as an
// exception.
std::shared_ptr<IPolicy> Builder::buildPolicy(const cm::store::NamespaceId& namespaceId, bool trace) const
{
    return std::make_shared<policy::Policy>(
        namespaceId, m_cmStore, m_definitionsBuilder, m_registry, m_schema, m_allowedFields, trace);
}

std::optional<base::Error> Builder::validateIntegration(const std::shared_ptr<cm::store::ICMStoreNSReader>& reader,
                                                        const cm::store::dataType::Integration& integration) const
{
    // A disabled integration passes without a look at its references, so a missing decoder or KVDB
    // is reported only once the integration is enabled.
    if (!integration.isEnabled())
    {
        return std::nullopt;
    }
    // Empty means valid. The steps run in the order decoders, KVDBs, default parent, and the first
    // problem is returned, so later ones stay unreported until it is gone.
    return asError(
        [&]() -> std::optional<base::Error>
        {
            const auto& name = integration.getName();
            for (const auto& uuid : integration.getDecoders())
            {
                // Declared outside the try block because the existence message further down also
                // quotes the name.
                std::string decoder;
                try
                {
                    decoder = resolvedName(*reader, uuid);
                }
                catch (const std::exception& e)
                {
                    return base::Error {fmt::format("Failed to resolve name for decoder with uuid='{}' for "
                                                    "integration '{}': {}",
                                                    uuid,
                                                    name,
                                                    e.what())};
                }
                // Resolving a name is not taken as proof that the asset exists, so the two are
                // asked separately and have separate messages.
                if (!reader->assetExistsByUUID(uuid))
                {
                    return base::Error {fmt::format(
                        "Decoder '{}' (uuid='{}') does not exist for integration '{}'.", decoder, uuid, name)};
                }
            }
            for (const auto& uuid : integration.getKVDBs())
            {
                std::string kvdb;
                try
                {
                    kvdb = resolvedName(*reader, uuid);
                }
                catch (const std::exception& e)
                {
                    return base::Error {fmt::format(
                        "Failed to resolve name for KVDB with uuid='{}' for integration '{}': {}", uuid, name, e.what())};
                }
                try
                {
                    // The document itself is not needed. The call is made for its exception, which
                    // is how a KVDB that cannot be read shows up here.
                    std::ignore = reader->getKVDBByUUID(uuid);
                }
                catch (const std::exception& e)
                {
                    return base::Error {fmt::format("Error accessing KVDB '{}' (uuid='{}') for integration '{}': {}",
                                                    kvdb,
                                                    uuid,
                                                    name,
                                                    e.what())};
                }
            }
            // The default parent is optional and an unset one is skipped. Its name is resolved
            // only for the error message, and if that throws, asError returns the thrown text
            // instead of this message.
            const auto& parent = integration.getDefaultParent();
            if (parent && !reader->assetExistsByUUID(*parent))
            {
                return base::Error {fmt::format("Root decoder '{}' does not exist as asset for integration '{}.'.",
                                                resolvedName(*reader, *parent),
                                                name)};
            }
            return std::nullopt;
        });
}

std::shared_ptr<builders::IBuildCtx>
Builder::validationContext(const std::shared_ptr<cm::store::ICMStoreNSReader>& reader) const
{
    // A fresh context for each validation keeps the flags set below from leaking into other
    // builds. It is default constructed, so validation runs without traces.
    auto ctx = std::make_shared<builders::BuildCtx>();
    ctx->setRegistry(m_registry);
    ctx->setValidator(m_schema);
    ctx->setAllowedFields(m_allowedFields);
    // Without a namespace nothing an asset refers to can be checked.
    ctx->setStoreNSReader(reader);
    // A null reader, as validateAssetShallow passes, gives true here, and getStoreNSReader() on
    // this context then throws. Code that works with such a context has to look at the flag before
    // asking for the reader.
    ctx->setAllowMissingDependencies(!reader);
    // The flag lives in the context's own data, which clone() copies, so contexts cloned from this
    // one are marked as validation too.
    ctx->context().validation = true;
    return ctx;
}

// Needs a non-null reader, since the parents are looked up through it. For an asset without a
// namespace there is validateAssetShallow.
std::optional<base::Error> Builder::validateAsset(const std::shared_ptr<cm::store::ICMStoreNSReader>& reader,
                                                  const json::Json& asset) const
{
    return asError(
        [&]() -> std::optional<base::Error>
        {
            // Building the asset is the validation: whatever the build rejects by throwing becomes
            // the returned error through asError. The built asset is used for its name and parents
            // and then dropped.
            const auto built = policy::AssetBuilder(validationContext(reader), m_definitionsBuilder)(asset);
            // Parents are checked after the build because the built asset is what lists them. They
            // are looked up by name, unlike the references in integrations and policies, which are
            // uuids.
            for (const auto& parent : built.parents)
            {
                if (!reader->assetExistsByName(parent))
                {
                    return base::Error {fmt::format(
                        "Parent '{}' referenced by asset '{}' does not exist.", parent, built.name)};
                }
            }
            return std::nullopt;
        });
}

std::optional<base::Error> Builder::validateAssetShallow(const json::Json& asset) const
{
    return asError(
        [&]() -> std::optional<base::Error>
        {
            // The same build as in validateAsset but without a reader, and the built parents are
            // not checked. Success therefore says nothing about whether they exist.
            std::ignore = policy::AssetBuilder(validationContext(nullptr), m_definitionsBuilder)(asset);
            return std::nullopt;
        });
}

std::optional<base::Error> Builder::validatePolicy(const std::shared_ptr<cm::store::ICMStoreNSReader>& reader,
                                                   const cm::store::dataType::Policy& policy) const
{
    // The order is root decoder, integrations, filters, outputs, and the first problem found is
    // returned. An empty list passes its step.
    return asError(
        [&]() -> std::optional<base::Error>
        {
            const auto& id = reader->getNamespaceId().toStr();
            const auto& root = policy.getRootDecoder();
            if (!reader->assetExistsByUUID(root))
            {
                return base::Error {fmt::format(
                    "Root decoder '{}' does not exist as asset in policy '{}.'.", resolvedName(*reader, root), id)};
            }
            for (const auto& uuid : policy.getIntegrations())
            {
                try
                {
                    // Only that the integration can be fetched is checked here. Its decoders,
                    // KVDBs and default parent are the business of validateIntegration, which this
                    // method does not call.
                    std::ignore = reader->getIntegrationByUUID(uuid);
                }
                catch (const std::exception& e)
                {
                    return base::Error {fmt::format(
                        "Failed to resolve integration with uuid='{}' referenced by policy '{}': {}", uuid, id, e.what())};
                }
            }
            // Shared by filters and outputs, which differ only in the word put in the message. A
            // uuid passes once its name resolves; there is no separate existence check as there is
            // for the root decoder.
            const auto resolves = [&](const std::vector<std::string>& uuids, const char* kind) -> std::optional<base::Error>
            {
                for (const auto& uuid : uuids)
                {
                    try
                    {
                        std::ignore = resolvedName(*reader, uuid);
                    }
                    catch (const std::exception& e)
                    {
                        return base::Error {fmt::format("Failed to resolve {} with uuid='{}' referenced by policy '{}': {}",
                                                        kind,
                                                        uuid,
                                                        id,
                                                        e.what())};
                    }
                }
                return std::nullopt;
            };
            if (auto error = resolves(policy.getFilters(), "filter"))
            {
                return error;
            }
            // The outputs come last, so their result, empty or an error, is the result of the
            // whole validation.
            return resolves(policy.getOutputs(), "output");
        });
}
} // namespace builder
