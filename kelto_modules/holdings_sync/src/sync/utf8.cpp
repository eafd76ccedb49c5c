/*
 * Walks the bytes sequence by sequence and stops at the first malformed one; empty input is valid.
 */
#include "sync/utf8.hpp"

#include <cstdint>

namespace invsync::sync
{

bool isValidUtf8(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end)
    {
        const uint8_t lead = *p;
        if (lead < 0x80)
        {
            ++p;
            continue;
        }
        size_t length = 0;
        uint8_t low = 0x80;
        uint8_t high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF)
        {
            length = 2;
        }
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            length = 3;
            // E0 80 80 would be an overlong form, so after E0 the second byte starts at A0; after
            // ED it ends at 9F, which keeps surrogates out.
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        else
        {
            return false;
        }
        // The length test runs first, so a lone E2 at the end (1 byte left, 3 needed) fails before
        // p[1] is read.
        if (static_cast<size_t>(end - p) < length || p[1] < low || p[1] > high)
        {
            return false;
        }
        for (size_t i = 2; i < length; ++i)
        {
            if (p[i] < 0x80 || p[i] > 0xBF)
            {
                return false;
            }
        }
        p += length;
    }
    return true;
}

} // namespace invsync::sync
