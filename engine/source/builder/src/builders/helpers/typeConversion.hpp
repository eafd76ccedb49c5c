// Declares the type conversion helpers for the helper registration.
#pragma once
#include "builders/types.hpp"

// Helpers that convert a field's value into another JSON type.
namespace builder::builders
{
// to_int($field[, truncate|round]): from a number or a numeric text.
MapOp opBuilderHelperToInt(const OpArgs& args, const BuildCtxPtr& buildCtx);
// to_bool($field): from a boolean, a number or the words true and false.
MapOp opBuilderHelperToBool(const OpArgs& args, const BuildCtxPtr& buildCtx);
// to_string($field): the text of an integer, a double, a boolean or a string.
MapOp opBuilderHelperNumberToString(const OpArgs& args, const BuildCtxPtr& buildCtx);
} // namespace builder::builders
