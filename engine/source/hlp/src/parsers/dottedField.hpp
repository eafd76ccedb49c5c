// Writing one parsed value under a dotted key, for the kv and delimited parsers:
// key paths, escape rules and the depth limit.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include <base/json.hpp>
#include <base/pathWriter.hpp>

// Writing one parsed value under a dotted key (key-value and delimited records).
namespace hlp::parsers
{
// An escape character and the texts it makes literal; an escape before
// anything else is an ordinary character.
struct EscapeRule
{
    char escape;
    std::vector<std::string> escapable;
};

// Every "." becomes "/", so dotted keys give nested objects; "~" is kept
// literally (escaped as "~0").
std::string dotsToSlashes(std::string_view path);

// Whether the escape character is followed by one of the escapable texts
// somewhere before the last character.
bool hasEscapes(std::string_view value, const EscapeRule& rule);

// Drops the escape character before each escapable text and keeps the
// character after it; other escape characters stay.
std::string removeEscapes(std::string_view value, const EscapeRule& rule);

// Writes the value at the key path (every token a member name): null when
// empty, escapes removed when escaped is set, else the text as a string.
// False, writing nothing, when the path is more than 256 levels deep.
bool writeDottedField(json::PathWriter& writer, std::string_view path, std::string_view value, bool escaped,
                      const EscapeRule& rule);
bool writeDottedField(json::Json& document, std::string_view path, std::string_view value, bool escaped,
                      const EscapeRule& rule);
} // namespace hlp::parsers
