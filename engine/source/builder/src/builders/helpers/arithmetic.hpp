// The arithmetic helpers, int_calculate and float_calculate, for the helper registry.
#pragma once
#include "builders/types.hpp"

// int_calculate and float_calculate: an operator folded left to right over
// literals and fields, with overflow and division checks.
namespace builder::builders
{
enum class NumberOperator
{
    SUM,
    SUB,
    MUL,
    DIV
};

// integer true: int_calculate; false: float_calculate.
MapBuilder getOpBuilderHelperCalc(bool integer);

MapOp opBuilderHelperIntTransformation(NumberOperator op, const OpArgs& operands, const BuildCtxPtr& buildCtx);
MapOp opBuilderHelperFloatTransformation(NumberOperator op, const OpArgs& operands, const BuildCtxPtr& buildCtx);
} // namespace builder::builders
