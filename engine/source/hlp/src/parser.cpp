// Builds field parsers from a syntax and a semantic parser, and the plain text converter.
#include <hlp/parser.hpp>

#include <memory>
#include <utility>

#include "fieldRun.hpp"

namespace hlp::parser
{
namespace detail
{
DirectSyntax directOf(const syntax::Parser& syntax)
{
    using Kind = DirectSyntax::Kind;
    DirectSyntax direct;
    if (const auto* literal = syntax.target<syntax::fixed::Literal>())
    {
        direct.kind = Kind::LITERAL;
        direct.literal = literal;
    }
    else if (const auto* toChar = syntax.target<syntax::fixed::ToStop<char>>())
    {
        direct.kind = Kind::TO_CHAR;
        direct.stop = toChar->stop;
    }
    else if (const auto* toText = syntax.target<syntax::fixed::ToStop<std::string>>())
    {
        direct.kind = Kind::TO_TEXT;
        direct.text = toText;
    }
    else if (syntax.target<syntax::fixed::ToEnd>() != nullptr)
    {
        direct.kind = Kind::TO_END;
    }
    else if (syntax.target<syntax::fixed::AtEnd>() != nullptr)
    {
        direct.kind = Kind::AT_END;
    }
    else if (const auto* scanner = syntax.target<syntax::fixed::Scanner>())
    {
        direct.kind = Kind::SCAN;
        direct.scan = scanner->scan;
    }
    return direct;
}
} // namespace detail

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
    const bool converts = semParser.call().target<NoSemParser>() == nullptr;
    auto state = std::make_shared<detail::FieldState>(
        detail::FieldState {std::move(name), std::move(syntax), std::move(semParser), converts, {}});
    // Found in the field's own copy of the syntax, which it keeps.
    state->direct = detail::directOf(state->syntax);
    return detail::FieldRun {std::move(state)};
}

SemParser textSemParser(std::string targetField)
{
    if (targetField.empty())
    {
        return noSemParser();
    }
    // Never refuses a text: the call is never made.
    return SemParser(
        FieldPath(std::move(targetField)),
        &captureText, {});
}
} // namespace hlp::parser
