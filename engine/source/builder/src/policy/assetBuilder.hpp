// The asset builder the policy factory builds decoders, filters and outputs with.
#pragma once
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <base/json.hpp>
#include <defs/idefinitions.hpp>

#include "policy/iassetBuilder.hpp"

namespace builder::policy
{
// Reads the bookkeeping members of an asset document and hands every other
// member to the stage builder registered under its key.
class AssetBuilder : public IAssetBuilder
{
public:
    AssetBuilder(std::shared_ptr<builders::IBuildCtx> buildCtx,
                 std::shared_ptr<const defs::IDefinitionsBuilder> definitionsBuilder);

    Asset operator()(const json::Json& document) const override;

    builders::Context& getContext() override { return m_buildCtx->context(); }
    void setIntegrationKvdbs(std::unordered_map<std::string, bool>&& kvdbs) override;
    void clearIntegrationContext() override;

    // What the automapping of every decoder of one integration writes.
    struct IntegrationStamp;

private:
    using Members = std::vector<std::tuple<std::string, json::Json>>;

    // Consumes the members it builds.
    base::FormulaPtr buildExpression(const base::Name& name, Members& members) const;
    // The decoders of an integration are built one after another: they share one stamp.
    std::shared_ptr<const IntegrationStamp> integrationStamp(const builders::Context& context) const;

    std::shared_ptr<builders::IBuildCtx> m_buildCtx;
    std::shared_ptr<const defs::IDefinitionsBuilder> m_definitionsBuilder;
    mutable std::shared_ptr<const IntegrationStamp> m_integration;
};
} // namespace builder::policy
