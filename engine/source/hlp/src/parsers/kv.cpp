// The "kv" parser: splits key-value pairs at unquoted separators and delimiters
// and writes them as one object with nested dotted keys.
#include <hlp/parsers/kv.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "documentMapper.hpp"
#include "dottedField.hpp"

namespace hlp::parsers
{
namespace
{
// Parsing takes two passes that share one KVFormat and one search, findUnquoted. The syntax pass
// only decides how far the run of pairs reaches: it moves from pair to pair and stops before the
// first piece that is not a pair. The semantic pass walks its text again, cuts out each key and
// value, removes quotes, and builds a document that is mapped to the target. Both passes must
// agree on quoting and escaping, so a change to the search affects where a field ends as well as
// what is written.
constexpr auto npos = std::string_view::npos;

struct KVFormat
{
    std::string separator;
    std::string delimiter;
    char quote;
    char escape;
};

// First position from start where token occurs outside quotes, npos when none.
// inQuote carries over between searches of one run.
size_t findUnquoted(std::string_view text, size_t start, std::string_view token, const KVFormat& format, bool& inQuote)
{
    const bool sameChars = format.quote == format.escape;
    for (size_t i = start; i < text.size(); ++i)
    {
        // A character right after the escape neither toggles the quote state nor starts a token.
        // When quote and escape are the same character this test is off, and doubling is handled
        // below.
        if (!sameChars && i > 0 && text[i - 1] == format.escape)
        {
            continue;
        }
        if (text[i] == format.quote)
        {
            // A doubled quote stands for a literal one, so both characters are passed and the
            // state stays as it was.
            if (sameChars && i + 1 < text.size() && text[i + 1] == format.quote)
            {
                ++i;
                continue;
            }
            inQuote = !inQuote;
            continue;
        }
        if (!inQuote && text.substr(i).starts_with(token))
        {
            return i;
        }
    }
    return npos;
}

syntax::Parser getSynParser(std::shared_ptr<const KVFormat> format)
{
    return [format](std::string_view input) -> syntax::Result
    {
        auto fail = [](std::string_view remaining) { return abs::makeFailure<std::string_view>(remaining); };
        auto consumeTo = [input](size_t end) { return abs::makeSuccess<std::string_view>({}, input.substr(end), false); };
        if (input.empty())
        {
            return fail(input);
        }
        bool inQuote = false;
        bool accepted = false;
        // p is the start of the current pair, and everything before it is already accepted. With
        // "=" and a space, "a=1 b=2 end" moves p to 4 and then 8; "end" has no separator, so the
        // match stops at 8 and leaves "end".
        size_t p = 0;
        while (true)
        {
            const auto sep = findUnquoted(input, p, format->separator, *format, inQuote);
            // This search starts again at p. A separator that was found leaves inQuote false, so
            // quotes in the pair are counted afresh; if no delimiter is found, inQuote then tells
            // whether the input ends inside an open quote.
            const auto delim = findUnquoted(input, p, format->delimiter, *format, inQuote);
            if (delim != npos)
            {
                // A pair needs a non-empty key and a separator no later than the delimiter. In
                // "a=1 foo b=2" the delimiter after foo comes before the next separator, so the
                // match ends at 4.
                if (sep != npos && sep <= delim && sep != p)
                {
                    accepted = true;
                    p = delim + format->delimiter.size();
                    if (p >= input.size())
                    {
                        return consumeTo(input.size());
                    }
                    continue;
                }
                return accepted ? consumeTo(p) : fail(input);
            }
            if (sep != npos && sep > p)
            {
                // With no delimiter left, the last value runs to the end of the input. An open
                // quote spoils only this pair: earlier ones are kept, and without any the parse
                // fails.
                if (!inQuote)
                {
                    return consumeTo(input.size());
                }
                return accepted ? consumeTo(p) : fail(input.substr(sep + format->separator.size()));
            }
            return accepted ? consumeTo(p) : fail(input);
        }
    };
}

std::string_view unquoteValue(std::string_view value, const KVFormat& format)
{
    // The size test keeps a lone quote from counting as both ends and makes the look at the second
    // last character valid. An escaped closing quote belongs to the value, so nothing is stripped
    // then.
    if (value.size() >= 2 && value.front() == format.quote && value.back() == format.quote
        && value[value.size() - 2] != format.escape)
    {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

std::string_view unquoteKey(std::string_view key, char quote)
{
    if (key.size() >= 2 && key.front() == quote && key.back() == quote)
    {
        return key.substr(1, key.size() - 2);
    }
    return key;
}

parser::SemParser getSemParser(std::shared_ptr<const KVFormat> format, std::string target)
{
    EscapeRule rule {format->escape,
                     {std::string(1, format->quote), std::string(1, format->escape), format->separator, format->delimiter}};
    return [format, rule = std::move(rule), target = parser::FieldPath(std::move(target))](
               std::string_view text, std::uint64_t, bool withDetail) -> std::variant<parser::Mapper, base::Error>
    {
        json::Json document;
        {
            // The inner block ends the writer's life before the document it writes to is moved
            // away below.
            json::PathWriter writer(document, 128);
            size_t s = 0;
            while (true)
            {
                bool inQuote = false;
                const auto sep = findUnquoted(text, s, format->separator, *format, inQuote);
                if (sep == npos)
                {
                    break;
                }
                const auto key = unquoteKey(text.substr(s, sep - s), format->quote);
                const auto valueStart = sep + format->separator.size();
                bool last = true;
                std::string_view value;
                size_t delim = npos;
                // A separator at the very end, as in "a=", leaves the value empty and marks the
                // pair as last; the key is still written.
                if (valueStart < text.size())
                {
                    inQuote = false;
                    delim = findUnquoted(text, valueStart, format->delimiter, *format, inQuote);
                    last = delim == npos;
                    value = text.substr(valueStart, last ? npos : delim - valueStart);
                }
                value = unquoteValue(value, *format);
                // An escape and the character it covers take two characters, so shorter values
                // skip the check.
                const bool escaped = value.size() >= 2 && hasEscapes(value, rule);
                // A refused key fails the whole field: the partly filled document is dropped and
                // no mapper is returned.
                if (!writeDottedField(writer, fmt::format("/{}", key), value, escaped, rule))
                {
                    return base::Error {
                        withDetail ? fmt::format("parse_kv: key {} ({})", "nesting depth exceeds the limit", 256) : ""};
                }
                if (last)
                {
                    break;
                }
                s = delim + format->delimiter.size();
                // A closing delimiter ends the list here instead of opening an empty pair.
                if (s >= text.size())
                {
                    break;
                }
            }
        }
        // The pairs were walked even without a target, so a key nested too deeply is refused in
        // that case as well.
        if (target.text().empty())
        {
            return parser::noMapper();
        }
        return documentMapper(std::move(document), target);
    };
}
} // namespace

parser::Parser getKVParser(const Params& params)
{
    const auto& options = params.options;
    if (options.size() != 4)
    {
        throw std::runtime_error(
            "KV parser requires four parameters: separator, delimiter, quote character and escape character");
    }
    // An empty token would match at every unquoted position, so no pair could be bounded.
    if (options[0].empty() || options[1].empty())
    {
        throw std::runtime_error("KV parser: separator and delimiter must be non-empty");
    }
    if (options[2].size() != 1 || options[3].size() != 1)
    {
        throw std::runtime_error("KV parser: quote and escape must be single characters");
    }
    if (options[0] == options[1])
    {
        throw std::runtime_error("KV parser: separator and delimiter must be different");
    }
    auto format = std::make_shared<const KVFormat>(KVFormat {options[0], options[1], options[2][0], options[3][0]});
    return parser::fieldParser(params.name, getSynParser(format), getSemParser(format, params.targetField));
}
} // namespace hlp::parsers
