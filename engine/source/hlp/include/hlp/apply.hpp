// Turns a parse result into writes on the event, all or nothing, for the parse stage
// of assets that runs a compiled pattern.
#pragma once
#include <optional>
#include <string_view>

#include <base/error.hpp>
#include <base/json.hpp>
#include <hlp/parser.hpp>

namespace hlp::parser
{
// Turns a result into writes. A failed result writes nothing and gives
// "Parser {trace} failed at: {remaining}" (empty text without detail).
// Otherwise runs the semantic parser of every token depth first (a node
// before its nested results) and, only when none fails, applies the mappers
// in that order; on a failed conversion nothing is written and its error is
// returned (empty text without detail). A write that throws takes back the
// writes before it and its exception passes on: the event is as it came.
std::optional<base::Error> applyResult(const abs::Result<SemToken>& result, json::Json& event, bool withDetail);

// Runs parser on text and applies its result. In line: every parse stage runs
// through it, and its result is made in the caller's frame.
inline std::optional<base::Error>
parseInto(const Parser& parser, std::string_view text, json::Json& event, bool withDetail)
{
    return applyResult(parser(text), event, withDetail);
}
} // namespace hlp::parser
