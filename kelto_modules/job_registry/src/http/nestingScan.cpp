/*
 * Measures bracket nesting in one pass over the raw text, with a counter instead of recursion, and
 * stops at the first opener beyond the limit.
 */
#include "httpServer.hpp"

namespace job_registry::http
{

bool nestsDeeperThan(std::string_view body, int limit)
{
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < body.size(); ++i)
    {
        const char byte = body[i];
        if (inString)
        {
            if (byte == '\\')
            {
                // Skips the escaped character, so an escaped quote does not end the string.
                ++i;
            }
            else if (byte == '"')
            {
                inString = false;
            }
            continue;
        }
        switch (byte)
        {
            case '"': inString = true; break;
            case '[':
            case '{':
                if (++depth > limit)
                {
                    return true;
                }
                break;
            case ']':
            case '}':
                // A stray closer leaves depth at zero, so it cannot offset later openers.
                if (depth > 0)
                {
                    --depth;
                }
                break;
            default: break;
        }
    }
    return false;
}

} // namespace job_registry::http
