// The field-parser model of the log parsing library: parsers, semantic tokens and converters,
// and the builder signatures the pattern compiler registers kinds under.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <base/error.hpp>
#include <base/json.hpp>
#include <hlp/mapper.hpp>
#include <hlp/params.hpp>
#include <hlp/result.hpp>
#include <hlp/semToken.hpp>
#include <hlp/syntax.hpp>

// The field-parser model. A parser kind is a factory
//     hlp::parser::Parser hlp::parsers::getXParser(const hlp::Params&);
// that checks the parameters once (throwing std::runtime_error with a fixed
// text) and returns a parser run on many events, by many threads at once.
// Parsing has two phases: the syntax phase (the parser itself) only finds the
// field's extent and yields a semantic token; once a whole pattern matched,
// each token's semantic parser converts its text and yields a mapper, and
// only then are the mappers applied to the event (see apply.hpp).
//
// Most kinds are built with fieldParser() from a syntax parser and a semantic
// parser. A kind with its own matching returns any Parser that produces
// abs::makeSuccess(SemToken {...}, remaining, true) or
// abs::makeFailure<SemToken>(input, name), referring to a semantic parser it
// keeps where the conversion needs nothing of the match but the text. A new kind is one header under hlp/parsers/ and
// one unit under src/parsers/; inside the library, src/syntaxFixed.hpp
// offers the syntax combinators as inlinable value types.
namespace hlp::parser
{
// A target field, parsed when the parser is built.
using FieldPath = json::PathWriter::FieldPath;

using Parser = std::function<abs::Result<SemToken>(std::string_view)>;

// The mapper that writes nothing.
inline Mapper noMapper()
{
    return Mapper();
}
// The semantic parser that always yields noMapper(); for an empty target.
SemParser noSemParser();

// The standard field parser: runs syntax; on failure the trace is name and
// remaining is where the syntax failed; on success the token is the consumed
// prefix, and with noSemParser() the result has no value (nothing to convert
// or write). Tokens refer to the semantic parser kept inside the parser instead
// of copying it, so a run allocates nothing here; mappers and semantic
// parsers may likewise hold views of text the parser owns: apply a run's
// mappers while the parser (any copy of it) is alive.
Parser fieldParser(std::string name, syntax::Parser syntax, SemParser semParser);

// Sets the matched text as a string at targetField; noSemParser() when the
// target is empty. Never fails.
SemParser textSemParser(std::string targetField);
} // namespace hlp::parser

namespace hlp
{
using ParserBuilder = std::function<parser::Parser(const Params&)>;
// The bytes every text a kind's parser matches begins with, given the
// field's options; empty when it may begin with any byte or be empty.
using FirstBytes = std::string (*)(const std::vector<std::string>& options);
} // namespace hlp
