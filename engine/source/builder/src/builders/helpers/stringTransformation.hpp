// Declares the string transformation helpers for the helper registration.
#pragma once
#include "builders/types.hpp"

// Helpers that change the text of a string.
namespace builder::builders
{
enum class StringOperator
{
    UPPER,
    LOWER
};

enum class TrimSide
{
    START,
    END,
    BOTH
};

// uppercase / lowercase(value | $field): ASCII letters only.
MapOp opBuilderHelperStringTransformation(const OpArgs& args, const BuildCtxPtr& buildCtx, StringOperator op);
// trim, trim_start, trim_end([characters]): white space by default.
TransformOp trimBuilder(const Reference& targetField, const OpArgs& args, const BuildCtxPtr& buildCtx, TrimSide side);
// replace(find, replacement): every non-overlapping occurrence, left to right.
TransformOp opBuilderHelperStringReplace(const Reference& targetField, const OpArgs& args, const BuildCtxPtr& buildCtx);
// split($source, separator): the source's segments as an array in the target.
TransformOp opBuilderHelperAppendSplitString(const Reference& targetField,
                                             const OpArgs& args,
                                             const BuildCtxPtr& buildCtx);
} // namespace builder::builders
