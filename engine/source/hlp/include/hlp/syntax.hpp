// The syntax phase of field parsing: primitives and combinators that find a field's extent
// on views, used by every field parser.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <hlp/result.hpp>

// Syntax phase: decides whether the text at the current position has a
// field's form and how far it reaches. Works on views only; building a syntax
// parser may allocate, running one does not.
namespace hlp::syntax
{
using Result = abs::Result<std::string_view>;
using Parser = std::function<Result(std::string_view)>;

// Each primitive consumes from the start of its input; on failure remaining
// is the whole input and the trace is empty. None sets a value.
namespace parsers
{
// Case-sensitive: the input is not empty and starts with text. Otherwise
// each leading character, lowered with tolower, equals text lowered once here.
Parser literal(std::string text, bool caseSensitive);
// All of a non-empty input.
Parser toEnd();
// What precedes the first occurrence of stop, which must start after
// position 0; stop stays in remaining.
Parser toEnd(std::string stop);
Parser digit();
Parser char_(char c);
// One letter or digit, or one of the characters of extra.
Parser alnum(std::string extra);
Parser hex();
// The text up to one of endTokens, tried in list order (the first token
// found anywhere wins over a nearer one listed later); an empty token stands
// for the end of the input. Throws std::runtime_error for an empty list.
Parser toEndTokens(const std::vector<std::string>& endTokens);
} // namespace parsers

namespace combinators
{
// First alternative that succeeds, else a failure over the whole input.
Parser operator|(Parser a, Parser b);
// a then b on what a left; a failure of either is returned unchanged.
Parser operator&(Parser a, Parser b);
// p, or success consuming nothing.
Parser opt(Parser p);
// p repeated greedily, at least min and at most max times (max 0: no bound).
Parser times(Parser p, std::size_t min, std::size_t max);
} // namespace combinators
} // namespace hlp::syntax
