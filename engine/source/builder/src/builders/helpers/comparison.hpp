// Declares the number and string comparison filters for the filter registration.
#pragma once
#include <memory>
#include <string>

#include "builders/types.hpp"

// Numeric and byte-wise string comparisons of the target with one argument
// ("number_gt", "string_eq", "starts_with", "contains", ...), and "ends_with".
namespace builder::builders::opfilter
{
enum class Operator
{
    EQ = 0,
    NE = 1,
    GT = 2,
    GE = 3,
    LT = 4,
    LE = 5,
    ST = 6, // starts with
    CN = 7  // contains
};

enum class Type
{
    STRING = 0,
    NUMBER = 1
};

// Traces name the target by its JSON pointer.
FilterOp opBuilderComparison(
    const Reference& targetField, const OpArgs& opArgs, Operator op, Type kind, const BuildCtxPtr& buildCtx);

// targetField is the target's JSON-pointer text.
FilterOp getNumberCmpFunction(const std::string& targetField,
                              Operator op,
                              const std::shared_ptr<Argument>& arg,
                              const BuildCtxPtr& buildCtx);
FilterOp getStringCmpFunction(const std::string& targetField,
                              Operator op,
                              const std::shared_ptr<Argument>& arg,
                              const BuildCtxPtr& buildCtx);

// ends_with(suffix) or ends_with($field).
FilterOp opBuilderHelperEndsWith(const Reference& targetField, const OpArgs& opArgs, const BuildCtxPtr& buildCtx);
} // namespace builder::builders::opfilter
