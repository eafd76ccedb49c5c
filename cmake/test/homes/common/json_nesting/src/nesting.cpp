// Homes fixture: a JSON depth count held in its home, common/json_nesting.
#include <cstddef>

bool shallow(const char* text, std::size_t limit)
{
    std::size_t depth = 0;
    for (; *text != '\0'; ++text)
    {
        if (*text == '{' && ++depth > limit)
        {
            return false;
        }
    }
    return true;
}
