#include "raw_text.hpp"

#include <regex>

#include "xml_text.hpp"

namespace manager_config
{
namespace
{
constexpr std::size_t kEntityWindow = 12;

// Length of the reference starting at text[0], or 0 when it is none.
std::size_t referenceLength(std::string_view window)
{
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

std::size_t after(std::string_view text, std::size_t from, std::string_view terminator)
{
    auto found = text.find(terminator, from);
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
            at += length;
            continue;
        }
        if (text[at] != '<')
        {
            ++at;
            continue;
        }
        std::size_t next = at + 1;
        if (startsWith(text, at, "<!--"))
        {
            next = std::string_view::npos;
            for (auto i = at + 4; i < text.size(); ++i)
            {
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
            return std::nullopt;
        }
        at = next;
    }
    return std::nullopt;
}
} // namespace manager_config
