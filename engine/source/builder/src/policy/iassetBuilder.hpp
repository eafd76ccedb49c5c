// The built asset and the asset builder interface, for the factory and its tests.
#pragma once
#include <string>
#include <unordered_map>
#include <vector>

#include <base/expression.hpp>
#include <base/name.hpp>

#include "builders/ibuildCtx.hpp"

namespace json
{
class Json;
}

namespace builder::policy
{
// One built decoder, filter or output.
struct Asset
{
    base::Name name;
    // Implication of the asset's condition over its stages.
    base::FormulaPtr expression;
    // As listed, without duplicates.
    std::vector<base::Name> parents;
};

class IAssetBuilder
{
public:
    virtual ~IAssetBuilder() = default;

    // Throws std::runtime_error naming what is wrong in the document.
    virtual Asset operator()(const json::Json& document) const = 0;

    // The names every later asset is built with (integration name and category).
    virtual builders::Context& getContext() = 0;
    // The KVDBs of the integration whose decoders are built next: title -> enabled.
    virtual void setIntegrationKvdbs(std::unordered_map<std::string, bool>&& kvdbs) = 0;
    virtual void clearIntegrationContext() = 0;
};
} // namespace builder::policy
