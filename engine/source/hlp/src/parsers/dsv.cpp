// The "csv" and "dsv" parsers: scan delimited, quoted fields and write them under
// the header names as one object.
#include <hlp/parsers/dsv.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "documentMapper.hpp"
#include "dottedField.hpp"

namespace hlp::parsers
{
namespace
{
// Not a position in the input: what a failure report shows when the first field is malformed.
constexpr std::string_view kNoFields = "No fields found";

// What one built parser needs for each call. It is const and shared, and the semantic parsers made
// by parse() refer to its target, so it must outlive them.
struct DSVParser
{
    syntax::Parser syntax;
    parser::FieldPath target;
    char delimiter;
    char quote;
    std::vector<std::string> headers;
    EscapeRule rule;
    std::string name;
    std::string depthError;
};

// One scanned field. The defaults describe an empty field, which is valid; length counts the
// quotes but not the delimiter.
struct Field
{
    bool valid {true};
    size_t length {0};
    bool quoted {false};
    bool escaped {false};
};

// One field at the start of text; a quoted field closes at a quote followed
// by the delimiter or the end, a quote after the marker (the escape, or a
// quote that did not close) is escaped.
Field scanField(std::string_view text, char delimiter, char quote, char escape)
{
    if (text.empty())
    {
        return {};
    }
    if (text.front() != quote)
    {
        const auto end = std::min(text.find(delimiter), text.size());
        // An unquoted field may not hold a quote anywhere: a"b is malformed.
        return {text.substr(0, end).find(quote) == std::string_view::npos, end, false, false};
    }
    if (text.size() == 1)
    {
        // A lone quote at the end of the text is data, not an opening quote; this also keeps each
        // quoted field at least 2 long, which parse() needs to cut the quotes off.
        return {true, 1, false, false};
    }
    Field field {true, 0, true, false};
    size_t marker = 0;
    for (size_t i = 1; i < text.size(); ++i)
    {
        const char c = text[i];
        if (escape != quote && c == escape)
        {
            marker = i;
        }
        else if (c == quote)
        {
            // marker starts at 0, the opening quote, so without i >= 2 the second quote of an
            // empty "" would pass for an escaped one. With the quote as escape, "a""b",c sets
            // marker at 2, finds the quote at 3 escaped and closes at 5, giving length 6.
            if (i >= 2 && marker == i - 1)
            {
                field.escaped = true;
            }
            else if (i + 1 == text.size() || text[i + 1] == delimiter)
            {
                field.length = i + 1;
                return field;
            }
            else
            {
                marker = i;
            }
        }
    }
    field.length = text.size();
    // No quote closed the field, so it takes the whole text, delimiters included, and is accepted
    // only if that text ends in a quote, as "a"" does.
    field.valid = text.back() == quote;
    return field;
}

// The document is moved into the callable and copied for each mapper, while the target is held by
// reference.
std::unique_ptr<const parser::SemParser> getSemParser(json::Json document, const parser::FieldPath& target)
{
    return std::make_unique<const parser::SemParser>(
        [document = std::move(document),
         &target](std::string_view, std::uint64_t, bool) -> std::variant<parser::Mapper, base::Error>
        { return documentMapper(document, target); });
}

abs::Result<parser::SemToken> parse(const std::shared_ptr<const DSVParser>& state, std::string_view input)
{
    // The end of the record is settled from the end tokens alone, before quotes are looked at.
    const auto span = state->syntax(input);
    if (!span.success)
    {
        return abs::makeFailure<parser::SemToken>(span.remaining, state->name);
    }
    const auto matched = input.substr(0, input.size() - span.remaining.size());
    const size_t m = matched.size();
    json::Json document;
    size_t p = 0;
    size_t k = 0;
    while (k < state->headers.size())
    {
        const auto field = scanField(matched.substr(p), state->delimiter, state->quote, state->rule.escape);
        if (!field.valid)
        {
            break;
        }
        auto value = matched.substr(p, field.length);
        if (field.quoted)
        {
            value = value.substr(1, value.size() - 2);
        }
        if (!writeDottedField(document, state->headers[k], value, field.escaped, state->rule))
        {
            // Reports the start of the field whose key is too deep; the partly filled document is
            // dropped.
            return abs::makeFailure<parser::SemToken>(input.substr(p), state->depthError);
        }
        // Skips the delimiter, and counts one after the last field too, so a record read to its
        // end leaves p at m + 1.
        p += field.length + 1;
        ++k;
        // p == m must go on: in "a," the second field is empty and starts at the end. Past m,
        // substr would throw.
        if (p > m)
        {
            break;
        }
    }
    // Each field read moves p by at least 1, so 0 means that the first one was malformed.
    if (p == 0)
    {
        return abs::makeFailure<parser::SemToken>(kNoFields, state->name);
    }
    const size_t end = p - 1;
    // Fails on too few fields as well as on text left over: with two headers, "a,b,c" stops with
    // end 3 and m 5, and the report starts at ",c".
    if (k != state->headers.size() || end != m)
    {
        return abs::makeFailure<parser::SemToken>(input.substr(end), state->name);
    }
    // Without a target the fields have still been checked, but the document is discarded.
    if (state->target.text().empty())
    {
        return abs::makeSuccess(parser::SemToken {matched}, span.remaining, false);
    }
    return abs::makeSuccess(parser::SemToken {matched, nullptr, 0, getSemParser(std::move(document), state->target)},
                            span.remaining,
                            true);
}

parser::Parser dsvParserFunction(const Params& params, char delimiter, char quote, char escape,
                                 std::vector<std::string> headers)
{
    if (params.endTokens.empty())
    {
        throw std::runtime_error("CSV/DSV parser needs a stop string");
    }
    // Only an escaped quote is unescaped; any other escape character is data.
    EscapeRule rule {escape, {std::string(1, quote)}};
    auto state = std::make_shared<const DSVParser>(
        DSVParser {syntax::parsers::toEndTokens(params.endTokens),
                   parser::FieldPath(params.targetField),
                   delimiter,
                   quote,
                   std::move(headers),
                   std::move(rule),
                   params.name,
                   fmt::format("{}: field path {} ({})", params.name, "nesting depth exceeds the limit", 256)});
    return [state](std::string_view input) { return parse(state, input); };
}

// Adds the leading slash only; dots are turned into levels when the field is written, so "a.b" is
// kept here as "/a.b".
std::vector<std::string> headerPaths(std::vector<std::string>::const_iterator begin,
                                     std::vector<std::string>::const_iterator end)
{
    std::vector<std::string> paths;
    for (auto it = begin; it != end; ++it)
    {
        paths.push_back(fmt::format("/{}", *it));
    }
    return paths;
}
} // namespace

parser::Parser getCSVParser(const Params& params)
{
    if (params.options.size() < 2)
    {
        throw std::runtime_error("CSV parser need at least two headers");
    }
    // The quote is its own escape, so a doubled quote inside a quoted field stands for one.
    return dsvParserFunction(params, ',', '"', '"', headerPaths(params.options.begin(), params.options.end()));
}

parser::Parser getDSVParser(const Params& params)
{
    const auto& options = params.options;
    if (options.size() < 5)
    {
        throw std::runtime_error("Need at least five options: delim, quote, escape characters and two headers");
    }
    // Must come before the [0] reads below, which need a character. Size counts bytes, so a
    // multi-byte UTF-8 character is refused.
    if (options[0].size() != 1 || options[1].size() != 1 || options[2].size() != 1)
    {
        throw std::runtime_error("Delim, quote and escape characters must be single characters");
    }
    return dsvParserFunction(
        params, options[0][0], options[1][0], options[2][0], headerPaths(options.begin() + 3, options.end()));
}
} // namespace hlp::parsers
