#include <shared/utf8_op.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "alloc_fatal.h"

namespace
{
struct LeadRule
{
    unsigned char length;
    unsigned char secondLow;
    unsigned char secondHigh;
};

// The second byte's range depends on the lead; later bytes are always 80-BF.
LeadRule ruleFor(unsigned char lead)
{
    if (lead < 0x80)
    {
        return {1, 0, 0};
    }
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        return {2, 0x80, 0xBF};
    }
    if (lead == 0xE0)
    {
        return {3, 0xA0, 0xBF};
    }
    if (lead == 0xED)
    {
        return {3, 0x80, 0x9F};
    }
    if (lead >= 0xE1 && lead <= 0xEF)
    {
        return {3, 0x80, 0xBF};
    }
    if (lead == 0xF0)
    {
        return {4, 0x90, 0xBF};
    }
    if (lead >= 0xF1 && lead <= 0xF3)
    {
        return {4, 0x80, 0xBF};
    }
    if (lead == 0xF4)
    {
        return {4, 0x80, 0x8F};
    }
    return {0, 0, 0};
}

// Length of the well-formed sequence at p, 0 when p does not begin one.
size_t sequenceLength(const unsigned char* p)
{
    const LeadRule rule = ruleFor(p[0]);
    if (rule.length <= 1)
    {
        return rule.length;
    }
    if (p[1] < rule.secondLow || p[1] > rule.secondHigh)
    {
        return 0;
    }
    for (size_t i = 2; i < rule.length; ++i)
    {
        if (p[i] < 0x80 || p[i] > 0xBF)
        {
            return 0;
        }
    }
    return rule.length;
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
