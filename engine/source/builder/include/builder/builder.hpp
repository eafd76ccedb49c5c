// The engine's builder of policies and validator of content, and the services it needs;
// made at start-up and shared by the router, tester and content service.
#pragma once
#include <cstddef>
#include <memory>

#include <builder/iallowedFields.hpp>
#include <builder/ibuilder.hpp>
#include <builder/ivalidator.hpp>
#include <cmstore/icmstore.hpp>
#include <streamlog/rotationConfig.hpp>

namespace hlp::logpar
{
class Logpar;
}
namespace kvdbstore
{
class IKVDBManager;
}
namespace ioc::kvdb
{
class IKVDBManager;
}
namespace geo
{
class IManager;
}
namespace streamlog
{
class ILogManager;
}
namespace kiconnector
{
class IKIndexerConnector;
}
namespace schemf
{
class IValidator;
}
namespace defs
{
class IDefinitionsBuilder;
}
namespace store
{
class IStore;
}

namespace builder
{
class RegistryType;
namespace builders
{
class IBuildCtx;
}

// The services only the registered stage, helper and enrichment builders use.
struct BuilderDeps
{
    // 0 or 1.
    std::size_t logparDebugLvl {0};
    std::shared_ptr<hlp::logpar::Logpar> logpar;
    std::shared_ptr<kvdbstore::IKVDBManager> kvdbManager;
    std::shared_ptr<ioc::kvdb::IKVDBManager> iocManager;
    std::shared_ptr<geo::IManager> geoManager;
    std::shared_ptr<streamlog::ILogManager> logManager;
    streamlog::RotationConfig rotationConfig;
    // Empty when the indexer connector is disabled.
    std::weak_ptr<kiconnector::IKIndexerConnector> indexerConnector;
};

// The engine's one entry to building policies and validating content. Holds
// no per-build state, so every operation may run on any thread at once.
class Builder
    : public IBuilder
    , public IValidator
{
public:
    // Registers every stage, helper and enrichment; the document store is read
    // for the enrichment settings and not kept. Throws std::runtime_error.
    Builder(const std::shared_ptr<cm::store::ICMStore>& cmStore,
            const std::shared_ptr<schemf::IValidator>& schema,
            const std::shared_ptr<defs::IDefinitionsBuilder>& definitionsBuilder,
            const std::shared_ptr<IAllowedFields>& allowedFields,
            const BuilderDeps& deps,
            const std::shared_ptr<store::IStore>& documentStore);
    ~Builder() override;

    std::shared_ptr<IPolicy> buildPolicy(const cm::store::NamespaceId& namespaceId, bool trace) const override;

    std::optional<base::Error> validateIntegration(const std::shared_ptr<cm::store::ICMStoreNSReader>& reader,
                                                   const cm::store::dataType::Integration& integration) const override;
    std::optional<base::Error> validateAsset(const std::shared_ptr<cm::store::ICMStoreNSReader>& reader,
                                             const json::Json& asset) const override;
    std::optional<base::Error> validateAssetShallow(const json::Json& asset) const override;
    std::optional<base::Error> validatePolicy(const std::shared_ptr<cm::store::ICMStoreNSReader>& reader,
                                              const cm::store::dataType::Policy& policy) const override;

private:
    // A fresh build context of a validation; no reader: a shallow one.
    std::shared_ptr<builders::IBuildCtx> validationContext(const std::shared_ptr<cm::store::ICMStoreNSReader>& reader) const;

    std::shared_ptr<cm::store::ICMStore> m_cmStore;
    std::shared_ptr<schemf::IValidator> m_schema;
    std::shared_ptr<defs::IDefinitionsBuilder> m_definitionsBuilder;
    std::shared_ptr<IAllowedFields> m_allowedFields;
    std::shared_ptr<RegistryType> m_registry;
};
} // namespace builder
