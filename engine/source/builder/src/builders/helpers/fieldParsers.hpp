// Declares the parse_ helper builder over a field parser factory, for the registration.
#pragma once
#include <hlp/parser.hpp>

#include "builders/types.hpp"

// The parse_ helpers: one field parser over a source field's whole text.
namespace builder::builders::optransform::detail
{
// parse_<kind>($source, options...): the factory's parser followed by the end
// of input; the parser's mappers write at and under the target.
TransformOp specificHLPBuilder(const Reference& targetField,
                               const OpArgs& args,
                               const BuildCtxPtr& buildCtx,
                               const hlp::ParserBuilder& factory);
} // namespace builder::builders::optransform::detail

namespace builder::builders::optransform
{
// The transform builder of one parse_ helper.
TransformBuilder getParseHelperBuilder(hlp::ParserBuilder factory);
} // namespace builder::builders::optransform
