// Declares the regex filters for the filter registration.
#pragma once
#include "builders/types.hpp"

// "regex_match" and "regex_not_match": an RE2 pattern, compiled once, found
// (or not) anywhere in the target text.
namespace builder::builders::opfilter
{
FilterOp opBuilderHelperRegexMatch(const Reference& targetField, const OpArgs& opArgs, const BuildCtxPtr& buildCtx);
FilterOp opBuilderHelperRegexNotMatch(const Reference& targetField, const OpArgs& opArgs, const BuildCtxPtr& buildCtx);
} // namespace builder::builders::opfilter
