// Declares the "map" helper and its value token, for the map stage and the registration.
#pragma once
#include <memory>
#include <string>

#include "builders/types.hpp"

// "map": copies a literal or another field into the target.
namespace builder::builders::opmap
{
// Token of the written value: the literal itself, or the referenced
// field's schema type (null when the schema does not know it).
DynValToken mapValidator();

// What mapValue maps: a term that finds it may write the literal without the copy.
struct LiteralMap
{
    std::shared_ptr<const json::Json> literal;
    bool trace;
    std::string success;

    base::result::Result<json::Json> operator()(const std::shared_ptr<const json::Json>& event) const;
};

MapOp mapBuilder(const OpArgs& args, const BuildCtxPtr& buildCtx);
MapOp mapValue(const OpArgs& args, const BuildCtxPtr& buildCtx);
MapOp mapReference(const OpArgs& args, const BuildCtxPtr& buildCtx);
} // namespace builder::builders::opmap
