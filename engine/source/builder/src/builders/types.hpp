// The builder function types (stage, map, transform, filter, enrichment) and value tokens
// the stage and helper builders share.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <base/expression.hpp>
#include <base/json.hpp>
#include <base/result.hpp>
#include <builder/parsers/argument.hpp>
#include <schemf/ischema.hpp>
#include <schemf/token.hpp>

#include "registry.hpp"

namespace builder::builders
{
class IBuildCtx;
using BuildCtxPtr = std::shared_ptr<const IBuildCtx>;
using OpArgs = std::vector<std::shared_ptr<Argument>>;

// Builds the expression of one stage member of an asset.
using StageBuilder = std::function<base::FormulaPtr(const json::Json&, const BuildCtxPtr&)>;

// A string document: a constant a term writes on every event, made once and
// held by the term for the policy's life, so sized for the text alone (a
// default document takes a block of tens of kilobytes).
inline json::Json stringValue(std::string_view text)
{
    rapidjson::Document value;
    value.SetString(text.empty() ? "" : text.data(), static_cast<rapidjson::SizeType>(text.size()), value.GetAllocator());
    return json::Json(static_cast<const rapidjson::Value&>(value));
}
// The enrichment's expression and its trace name, for a build with or without traces.
using EnrichmentBuilder = std::function<std::pair<base::FormulaPtr, std::string>(bool)>;

// Computes the value written into the target field.
using MapOp = std::function<base::result::Result<json::Json>(const std::shared_ptr<const json::Json>&)>;
using MapBuilder = std::function<MapOp(const OpArgs&, const BuildCtxPtr&)>;
// Changes the event in place.
using TransformOp = base::TermFunction;
using TransformBuilder = std::function<TransformOp(const Reference&, const OpArgs&, const BuildCtxPtr&)>;
// Tests the event.
using FilterOp = std::function<base::result::Result<bool>(const std::shared_ptr<const json::Json>&)>;
using FilterBuilder = std::function<FilterOp(const Reference&, const OpArgs&, const BuildCtxPtr&)>;

using OpBuilder = std::variant<MapBuilder, TransformBuilder, FilterBuilder>;

// What a call puts into (or needs of) its target field: fixed (null: not
// checked) or computed from the call's arguments.
using DynValToken = std::function<schemf::Token(const OpArgs&, const schemf::IValidator&)>;
using ValToken = std::variant<schemf::Token, DynValToken>;
using OpEntry = std::tuple<ValToken, OpBuilder>;

// The term every builder makes.
using TransformTerm = base::Term<TransformOp>;
} // namespace builder::builders

namespace builder
{
// A class rather than an alias so that public headers can name it undefined.
class RegistryType : public MetaRegistry<builders::OpEntry, builders::StageBuilder, builders::EnrichmentBuilder>
{
};
} // namespace builder
