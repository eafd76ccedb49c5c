// The "between" parser: finds the start and end texts and writes what lies between them.
#include <hlp/parsers/between.hpp>

#include <stdexcept>

namespace hlp::parsers
{
namespace
{
// Anchored at the start of the input: the start text must come first, then the nearest end text
// closes the match. Both delimiters are consumed, so with "[" and "]" the input "[ab]c" leaves
// "c".
syntax::Parser betweenSyntax(std::string start, std::string end)
{
    return [start = std::move(start), end = std::move(end)](std::string_view input) -> syntax::Result
    {
        auto fail = [&input] { return abs::makeFailure<std::string_view>(input); };
        if (input.size() < start.size() || input.substr(0, start.size()) != start)
        {
            return fail();
        }
        // An empty end closes the match right after the start text, so what lies between is empty
        // and the rest of the input stays unread.
        if (end.empty())
        {
            return abs::makeSuccess<std::string_view>({}, input.substr(start.size()), false);
        }
        if (input.size() == start.size())
        {
            return fail();
        }
        // Searching from start.size() keeps a delimiter used on both sides, such as a quote, from
        // closing on its own opening.
        const auto pos = input.find(end, start.size());
        if (pos == std::string_view::npos)
        {
            return fail();
        }
        return abs::makeSuccess<std::string_view>({}, input.substr(pos + end.size()), false);
    };
}

parser::SemParser betweenSemParser(std::string target, std::size_t startSize, std::size_t endSize)
{
    return [target = parser::FieldPath(std::move(target)), startSize, endSize](
               std::string_view text, std::uint64_t, bool) -> std::variant<parser::Mapper, base::Error>
    {
        // Relies on the syntax having matched both delimiters, otherwise the unsigned length would
        // wrap. "[ab]" gives 4 - 1 - 1 = 2, hence "ab".
        auto inner = text.substr(startSize, text.size() - startSize - endSize);
        return parser::Mapper::string(target, inner);
    };
}
} // namespace

parser::Parser getBetweenParser(const Params& params)
{
    if (params.options.size() != 2)
    {
        throw std::runtime_error("between parser requires exactly two parameters, start and end substrings");
    }
    const auto& start = params.options[0];
    const auto& end = params.options[1];
    // One empty delimiter is accepted: an empty start captures from the first byte.
    if (start.empty() && end.empty())
    {
        throw std::runtime_error("between parser requires non-empty start and end substrings");
    }

    auto semParser = params.targetField.empty() ? parser::noSemParser()
                                                : betweenSemParser(params.targetField, start.size(), end.size());
    return parser::fieldParser(params.name, betweenSyntax(start, end), std::move(semParser));
}
} // namespace hlp::parsers
