// The scan of a JSON text's strings for the escape \u0000.
#include <json_nesting/escapedNul.hpp>

namespace json_nesting
{

bool holdsEscapedNul(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '"')
        {
            continue;
        }
        // To the closing quote; a backslash takes the byte after it.
        for (++i; i < text.size() && text[i] != '"'; ++i)
        {
            if (text[i] != '\\')
            {
                continue;
            }
            if (++i < text.size() && text[i] == 'u' && text.substr(i + 1, 4) == "0000")
            {
                return true;
            }
        }
    }
    return false;
}

} // namespace json_nesting
