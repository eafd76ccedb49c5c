#include "sync/nestingScan.hpp"

namespace invsync::sync
{

bool nestsWithin(std::string_view text, size_t limit)
{
    size_t depth = 0;
    for (size_t i = 0; i < text.size(); ++i)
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

} // namespace invsync::sync
