// The field parser kinds a log pattern can name, and their names.
#pragma once
#include <string_view>

namespace hlp::logpar
{
// Parser kinds, written by name in a field's first argument and in overrides.
enum class ParserType : int
{
    P_BINARY = 0,
    // An unknown name, or a schema type without parser.
    ERROR_TYPE = 1,
    P_CSV,
    P_DSV,
    P_JSON,
    P_KV,
    P_XML,
    P_BYTE,
    P_DOUBLE,
    P_FLOAT,
    P_HALF_FLOAT,
    P_INTEGER,
    P_LONG,
    P_SCALED_FLOAT,
    P_SHORT,
    P_UNSIGNED_LONG,
    P_ALPHANUMERIC,
    P_BOOL,
    P_DATE,
    P_FILE,
    P_FQDN,
    P_IGNORE,
    P_IP,
    P_URI,
    P_USERAGENT,
    P_BETWEEN,
    P_LITERAL,
    P_QUOTED,
    P_TEXT
};

// "error_type" for ERROR_TYPE and any value outside 0..28.
std::string_view parserTypeToStr(ParserType type);
// Exact, whole-text match; ERROR_TYPE for anything else.
ParserType strToParserType(std::string_view name);
} // namespace hlp::logpar
