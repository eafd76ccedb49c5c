// The engine's builder of policies and validator of content, and the services it needs;
// made at start-up and shared by the router, tester and content service.
#pragma once
#include <cstddef>
#include <memory>

#include <builder/builderDeps.hpp>
#include <builder/iallowedFields.hpp>
#include <builder/ibuilder.hpp>
#include <builder/ivalidator.hpp>
#include <cmstore/icmstore.hpp>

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
