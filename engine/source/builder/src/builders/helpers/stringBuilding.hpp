// Declares the string building helpers for the helper registration.
#pragma once
#include "builders/types.hpp"

// Helpers that build one string from several sources.
namespace builder::builders
{
// concat (any false) and concat_any (any true): the texts of fields and
// literals in order; concat_any skips missing fields but needs one present.
MapBuilder opBuilderHelperStringConcat(bool any);
// join($array, separator): the array's strings with the separator between them.
MapOp opBuilderHelperStringFromArray(const OpArgs& args, const BuildCtxPtr& buildCtx);
} // namespace builder::builders
