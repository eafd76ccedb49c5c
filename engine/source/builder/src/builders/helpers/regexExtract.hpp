// Declares the regex extraction helpers for the helper registration.
#pragma once
#include "builders/types.hpp"

// Helpers that extract a regular expression's first capture group.
namespace builder::builders
{
// regex_extract($field, pattern): group 1 of the first match.
MapOp opBuilderHelperRegexExtract(const OpArgs& args, const BuildCtxPtr& buildCtx);
// regex_extract_all($field, pattern): group 1 of every match, as an array.
MapOp opBuilderHelperRegexExtractAll(const OpArgs& args, const BuildCtxPtr& buildCtx);
} // namespace builder::builders
