// The grammar of log parsing patterns as parser combinator rules: literals, fields, choices
// and groups, building the pattern's syntax tree.
#pragma once
#include <cstdint>
#include <list>
#include <string>

#include <logpar/syntaxTree.hpp>
#include <parsec/parsec.hpp>

// The logpar grammar as parsec rules. Each factory builds a new parser that
// owns what it was given; a parse keeps no state, so threads may parse at once.
namespace hlp::logpar::parser
{
parsec::Parser<char> pChar(std::string set);
parsec::Parser<char> pNotChar(std::string set);
// An ASCII letter or digit, or a byte of extra.
parsec::Parser<char> pCharAlphaNum(std::string extra);
// The escape byte followed by a special or a second escape; yields the latter.
parsec::Parser<char> pEscapedChar(std::string specials, char escape);
// Ordinary bytes and escapes, possibly none.
parsec::Parser<std::string> pRawLiteral(std::string specials, char escape);
parsec::Parser<std::string> pRawLiteral1(std::string specials, char escape);

parsec::Parser<FieldName> pFieldName();
parsec::Parser<std::list<std::string>> pFieldArgs();
parsec::Parser<Field> pField();
parsec::Parser<Choice> pChoice();
parsec::Parser<Literal> pLiteral();
parsec::Parser<Nodes> pExpr();
// A top-level group; groups nest at most maxGroupRecursion deep.
parsec::Parser<Group> pGroup(uint64_t maxGroupRecursion);
// A whole expression, up to the end of the input.
parsec::Parser<Nodes> pLogpar(uint64_t maxGroupRecursion);

template<typename T>
parsec::Parser<T> pEof()
{
    return [](std::string_view text, std::size_t pos) -> parsec::Result<T>
    {
        if (pos == text.size())
        {
            return parsec::makeSuccess<T>(T {}, pos);
        }
        return parsec::makeError<T>("Expected end of input", pos);
    };
}
} // namespace hlp::logpar::parser
