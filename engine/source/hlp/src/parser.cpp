// Builds field parsers from a syntax and a semantic parser, and the plain text converter.
#include <hlp/parser.hpp>

#include <memory>
#include <utility>

#include "fieldRun.hpp"

namespace hlp::parser
{
namespace
{
struct NoSemParser
{
    std::variant<Mapper, base::Error> operator()(std::string_view, std::uint64_t, bool) const { return noMapper(); }
};
} // namespace

SemParser noSemParser()
{
    return NoSemParser {};
}

Parser fieldParser(std::string name, syntax::Parser syntax, SemParser semParser)
{
    const bool converts = semParser.target<NoSemParser>() == nullptr;
    return detail::FieldRun {std::make_shared<const detail::FieldState>(
        detail::FieldState {std::move(name), std::move(syntax), std::move(semParser), converts})};
}

SemParser textSemParser(std::string targetField)
{
    if (targetField.empty())
    {
        return noSemParser();
    }
    return [target = FieldPath(std::move(targetField))](
               std::string_view text, std::uint64_t, bool) -> std::variant<Mapper, base::Error>
    { return Mapper::string(target, text); };
}
} // namespace hlp::parser
