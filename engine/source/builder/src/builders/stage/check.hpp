// Declares the check stage and check expression builders, for the stage registration.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include <builder/parsers/helperToken.hpp>

#include "builders/ibuildCtx.hpp"

namespace builder::builders
{
// "check": a list of filter entries that must all hold, or one logic
// expression over filter terms.
base::FormulaPtr checkStageBuilder(const json::Json& definition, const BuildCtxPtr& buildCtx);

base::FormulaPtr checkExpressionBuilder(const std::string& expression, const BuildCtxPtr& buildCtx);

// The event a check's terms test: itself, and shared for helpers that take it so.
struct CheckEvent
{
    json::Json& event;
    const std::shared_ptr<const json::Json>& shared;
};

using CheckTerm = std::function<bool(const CheckEvent&)>;

// Builds one term of a check expression into its predicate.
std::function<CheckTerm(parsers::HelperToken&)> getTermBuilder(const BuildCtxPtr& buildCtx);
} // namespace builder::builders
