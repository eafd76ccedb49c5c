// The bracket count of a JSON text outside its strings, stopped at the limit.
#include <json_nesting/jsonNesting.hpp>

namespace json_nesting
{

bool nestsWithin(std::string_view text, std::size_t limit)
{
    std::size_t depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        switch (text[i])
        {
            case '{':
            case '[':
                if (++depth > limit)
                {
                    return false;
                }
                break;
            case '}':
            case ']':
                if (depth > 0)
                {
                    --depth;
                }
                break;
            case '"':
                // To the closing quote; a backslash skips the byte after it.
                for (++i; i < text.size() && text[i] != '"'; ++i)
                {
                    if (text[i] == '\\')
                    {
                        ++i;
                    }
                }
                break;
            default: break;
        }
    }
    return true;
}

} // namespace json_nesting
