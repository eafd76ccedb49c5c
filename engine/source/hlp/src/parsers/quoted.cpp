// The "quoted" parser: a quoted text with its escapes, written unescaped.
#include <hlp/parsers/quoted.hpp>

#include <stdexcept>

namespace hlp::parsers
{
namespace
{
// One forward scan: an escape must be followed by the escape or the quote.
syntax::Parser getSynParser(char quote, char escape)
{
    // The lambda copies both characters, so the returned parser does not depend on this call's
    // arguments.
    return [quote, escape](std::string_view input) -> syntax::Result
    {
        // The empty test comes first because front() must not be called on an empty view.
        if (input.empty() || input.front() != quote)
        {
            return abs::makeFailure<std::string_view>(input);
        }
        // The scan starts at 1, past the opening quote. With the defaults, "a\"b" followed by x
        // meets the escape at 2, skips the quote at 3 and ends at the quote at 5, leaving x.
        for (std::size_t i = 1; i < input.size(); ++i)
        {
            const char c = input[i];
            if (c == escape)
            {
                // An escape as the last byte, or one before some other character, ends the scan as
                // a failure: "a\n" written with a backslash and an n is refused, not passed
                // through.
                if (i + 1 >= input.size() || (input[i + 1] != escape && input[i + 1] != quote))
                {
                    break;
                }
                ++i;
            }
            else if (c == quote)
            {
                // The closing quote is consumed too. When it is the last byte, substr gets the
                // input's size as its position, which is allowed and leaves nothing.
                return abs::makeSuccess<std::string_view>({}, input.substr(i + 1), false);
            }
        }
        // Reached on a missing closing quote or a bad escape. The failure carries the whole input,
        // not the place where the scan stopped.
        return abs::makeFailure<std::string_view>(input);
    };
}

parser::Mapper getMapper(std::string value, const parser::FieldPath& target)
{
    // The mapper owns the text but holds only the address of the path, so the path must outlive
    // the mapper.
    return [value = std::move(value), path = &target](json::PathWriter& writer) { writer.setString(value, *path); };
}

parser::SemParser getSemParser(std::string target, char escape)
{
    return [target = parser::FieldPath(std::move(target)),
            escape](std::string_view text, std::uint64_t, bool) -> std::variant<parser::Mapper, base::Error>
    {
        // The text still has both quotes, so this needs at least two bytes, which the syntax
        // parser's match guarantees; a pair of quotes alone gives an empty inner text.
        const auto inner = text.substr(1, text.size() - 2);
        if (inner.find(escape) == std::string_view::npos)
        {
            // Nothing to unescape: the mapper can show the input itself.
            return parser::Mapper::string(target, inner);
        }
        std::string value;
        // Unescaping only drops bytes, so the inner size is an upper bound and the string does not
        // grow in the loop.
        value.reserve(inner.size());
        for (std::size_t i = 0; i < inner.size(); ++i)
        {
            // The escape is dropped and the next character copied unseen, so the second of two
            // escapes is not taken for a new one: the four bytes a\"b become the three bytes a"b.
            if (inner[i] == escape && i + 1 < inner.size())
            {
                ++i;
            }
            value.push_back(inner[i]);
        }
        // The unescaped text exists only in this local string, so it is moved into a mapper that
        // owns it, unlike the view used above.
        return getMapper(std::move(value), target);
    };
}
} // namespace

parser::Parser getQuotedParser(const Params& params)
{
    const auto& options = params.options;
    if (options.size() > 2)
    {
        throw std::runtime_error("Quoted parser requires 0, 1 or 2 parameters. The first parameter is the quote "
                                 "character, the second is the escape character");
    }
    char quote = '"';
    // These defaults stay for whatever the options leave out: one option changes the quote and
    // keeps the backslash as escape.
    char escape = '\\';
    if (!options.empty())
    {
        if (options[0].size() != 1)
        {
            throw std::runtime_error("Quoted parser requires a single character as delimiter. Got: " + options[0]);
        }
        quote = options[0][0];
        if (options.size() == 2)
        {
            if (options[1].size() != 1)
            {
                throw std::runtime_error("Quoted parser requires a single character as escape character. Got: "
                                         + options[1]);
            }
            escape = options[1][0];
        }
        // The scan tests for the escape before the quote, so with equal characters no quote could
        // close the text. A single option of a backslash is refused here as well, since it equals
        // the default escape.
        if (quote == escape)
        {
            throw std::runtime_error("Quoted parser requires different characters for quote and escape. Got: "
                                     + options[0]);
        }
    }

    // Without a target field there is nothing to write, so the unescaping is not set up at all.
    auto semParser = params.targetField.empty() ? parser::noSemParser() : getSemParser(params.targetField, escape);
    return parser::fieldParser(params.name, getSynParser(quote, escape), std::move(semParser));
}

std::string quotedFirstBytes(const std::vector<std::string>& options)
{
    // A quote option that is not one character falls back to the default here without an error;
    // getQuotedParser is what throws on it.
    return options.empty() || options[0].size() != 1 ? "\"" : options[0];
}
} // namespace hlp::parsers
