// UTF-8 well-formedness, filtering and cutting, for the agent-communication
// daemon's texts.
#include <shared/utf8_op.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <text/utf8.hpp>

#include "alloc_fatal.h"

namespace
{
// Length of the well-formed sequence at p, 0 when p does not begin one; the
// text's terminator ends any sequence it cuts.
size_t sequenceLength(const unsigned char* p)
{
    const auto* text = reinterpret_cast<const char*>(p);
    return base::utils::wellFormedSequenceLength(std::string_view(text, strnlen(text, 4)), 0);
}

bool isContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}
} // namespace

const char* w_utf8_first_invalid(const char* text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p)
    {
        const size_t length = sequenceLength(p);
        if (length == 0)
        {
            break;
        }
        p += length;
    }
    return reinterpret_cast<const char*>(p);
}

int w_utf8_is_valid(const char* text)
{
    return *w_utf8_first_invalid(text) == '\0' ? 1 : 0;
}

char* w_utf8_filter(const char* text, int replace)
{
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p)
    {
        const size_t length = sequenceLength(p);
        if (length == 0)
        {
            if (replace)
            {
                out += "\xEF\xBF\xBD";
            }
            ++p;
            continue;
        }
        out.append(reinterpret_cast<const char*>(p), length);
        p += length;
    }
    return tv_dup_view(out);
}

size_t w_utf8_cut_length(const char* text, size_t n)
{
    const size_t length = strnlen(text, n + 1);
    if (length <= n)
    {
        return length;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    if (n == 0 || !isContinuation(bytes[n]))
    {
        return n;
    }
    for (size_t back = 1; back <= 3 && back <= n; ++back)
    {
        const unsigned char c = bytes[n - back];
        if (!isContinuation(c))
        {
            // Only a lead byte starts the character that the cut would split.
            return c >= 0xC0 ? n - back : n;
        }
    }
    return n;
}
