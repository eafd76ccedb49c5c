// The combinators that build a log pattern from field parsers: sequence, choice and optional.
#pragma once
#include <vector>

#include <hlp/parser.hpp>

// Pattern-level combinators over field parsers.
namespace hlp::parser::combinator
{
// Runs the parsers one after the other; on success a result with no value
// whose nested holds, in order, the token of every part that converts, or the
// whole result of a part that keeps parts of its own; parts that convert
// nothing (literals, fields without a target, an absent optional part) keep
// nothing. On the first failure, that part's failed result.
Parser all(std::vector<Parser> parsers);
// The first alternative that succeeds, else a failure over the whole input
// with the trace "choice: both failed".
Parser choice(Parser first, Parser second);
// The parser's result, or success with no value consuming nothing.
Parser opt(Parser parser);
} // namespace hlp::parser::combinator
