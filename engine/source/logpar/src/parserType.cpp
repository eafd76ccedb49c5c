// The names of the field parser kinds and their lookup.
#include <logpar/parserType.hpp>

#include <array>

namespace hlp::logpar
{
namespace
{
constexpr std::array<std::string_view, 29> kNames {
    "binary",       "error_type", "csv",           "dsv",          "json",  "kv",     "xml",  "byte",
    "double",       "float",      "half_float",    "integer",      "long",  "scaled_float", "short",
    "unsigned_long", "alphanumeric", "bool",       "date",         "file",  "fqdn",   "ignore", "ip",
    "uri",          "useragent",  "between",       "literal",      "quoted", "text"};
} // namespace

std::string_view parserTypeToStr(ParserType type)
{
    const auto index = static_cast<int>(type);
    if (index < 0 || index >= static_cast<int>(kNames.size()))
    {
        return "error_type";
    }
    return kNames[index];
}

ParserType strToParserType(std::string_view name)
{
    for (size_t index = 0; index < kNames.size(); ++index)
    {
        if (kNames[index] == name && index != static_cast<size_t>(ParserType::ERROR_TYPE))
        {
            return static_cast<ParserType>(index);
        }
    }
    return ParserType::ERROR_TYPE;
}
} // namespace hlp::logpar
