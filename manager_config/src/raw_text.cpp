// The raw text checks the XML parser lacks: "--" in comments, stray "&", bad references.
#include "raw_text.hpp"

#include <regex>

#include <text/utf8.hpp>

#include "xml_text.hpp"

namespace manager_config
{
namespace
{
// Scans the text once from left to right and stops at the first problem. checkRawText steps over
// whole comments, CDATA sections, processing instructions and the DOCTYPE, so an "&" inside them
// is not examined, while one in character data or in a tag is. The helpers measure one construct
// at a time and return its length or the offset after it, with npos for one that never ends.
// checkUtf8 is a separate pass that looks only at the encoding.
constexpr std::size_t kEntityWindow = 12;

// Length of the reference starting at text[0], or 0 when it is none.
std::size_t referenceLength(std::string_view window)
{
    // The longest reference accepted has 10 characters, "&#" with seven digits or "&#x" with six,
    // plus the semicolon, so a window of kEntityWindow cuts none off.
    static const std::regex entityPattern("^&(amp|lt|gt|apos|quot|#[0-9]{1,7}|#x[0-9a-fA-F]{1,6});",
                                          std::regex::ECMAScript);
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_search(window.begin(), window.end(), match, entityPattern))
    {
        return 0;
    }
    return static_cast<std::size_t>(match.length(0));
}

bool startsWith(std::string_view text, std::size_t at, std::string_view prefix)
{
    return text.substr(at, prefix.size()) == prefix;
}

// Offset after the DOCTYPE declaration at `at`, or npos when it never ends.
std::size_t endOfDoctype(std::string_view text, std::size_t at)
{
    // Counts square brackets, so a ">" inside the internal subset does not end the declaration: in
    // "<!DOCTYPE a [<!ELEMENT a ANY>]>" only the last one does.
    int depth = 0;
    for (std::size_t i = at; i < text.size(); ++i)
    {
        if (text[i] == '[')
            ++depth;
        else if (text[i] == ']')
            --depth;
        else if (text[i] == '>' && depth == 0)
            return i + 1;
    }
    return std::string_view::npos;
}

// Whether a matched "&#...;" names a Unicode scalar value: no surrogate, at
// most U+10FFFF. The parser would write anything else as bytes that are no
// UTF-8.
bool validCharacterReference(std::string_view reference)
{
    if (!reference.starts_with("&#"))
    {
        return true;
    }
    const bool hex = reference[2] == 'x';
    // Cuts off the prefix and the semicolon: "&#x41;" has six characters, so two are taken from
    // offset 3, "41", which gives 65. This relies on the pattern having matched before.
    const auto digits = reference.substr(hex ? 3 : 2, reference.size() - (hex ? 4 : 3));
    unsigned long value = 0;
    for (const char c : digits)
    {
        // Setting bit 0x20 turns an upper-case letter into lower case, so "F" and "f" both give
        // 15.
        const unsigned long digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        // Cannot overflow, as the pattern admits at most 9999999 or 0xFFFFFF.
        value = value * (hex ? 16 : 10) + digit;
    }
    return value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
}

std::size_t after(std::string_view text, std::size_t from, std::string_view terminator)
{
    auto found = text.find(terminator, from);
    // npos is handed on unchanged; adding the terminator's size would wrap it to a small offset.
    return found == std::string_view::npos ? found : found + terminator.size();
}
} // namespace

std::optional<Error> checkRawText(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size())
    {
        if (text[at] == '&')
        {
            auto length = referenceLength(text.substr(at, kEntityWindow));
            if (length == 0)
            {
                return xmlProblem("raw '&' must be escaped as '&amp;'" + lineSuffix(text, static_cast<std::ptrdiff_t>(at)));
            }
            if (!validCharacterReference(text.substr(at, length)))
            {
                return xmlProblem("invalid character reference" + lineSuffix(text, static_cast<std::ptrdiff_t>(at)));
            }
            at += length;
            continue;
        }
        if (text[at] != '<')
        {
            ++at;
            continue;
        }
        // For an ordinary tag only the "<" is skipped, so its attribute values are still searched
        // for "&".
        std::size_t next = at + 1;
        if (startsWith(text, at, "<!--"))
        {
            next = std::string_view::npos;
            for (auto i = at + 4; i < text.size(); ++i)
            {
                // The end has to be tested first, since "-->" itself begins with "--". A comment
                // closed by "--->" is refused, because at its first hyphen only the second test
                // matches.
                if (startsWith(text, i, "-->"))
                {
                    next = i + 3;
                    break;
                }
                if (startsWith(text, i, "--"))
                {
                    return xmlProblem("the sequence '--' is not allowed inside a comment"
                                      + lineSuffix(text, static_cast<std::ptrdiff_t>(i)));
                }
            }
        }
        else if (startsWith(text, at, "<![CDATA["))
        {
            next = after(text, at + 9, "]]>");
        }
        else if (startsWith(text, at, "<?"))
        {
            next = after(text, at + 2, "?>");
        }
        else if (startsWith(text, at, "<!DOCTYPE"))
        {
            next = endOfDoctype(text, at);
        }
        if (next == std::string_view::npos)
        {
            // A construct that never ends leaves nothing more to scan and is not reported here;
            // parseXmlText calls this only for text the parser accepted.
            return std::nullopt;
        }
        at = next;
    }
    return std::nullopt;
}
std::optional<Error> checkUtf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();)
    {
        const auto length = base::utils::wellFormedSequenceLength(text, at);
        if (length == 0)
        {
            return xmlProblem("invalid UTF-8" + lineSuffix(text, static_cast<std::ptrdiff_t>(at)));
        }
        at += length;
    }
    return std::nullopt;
}
} // namespace manager_config
