/*
 * Turns bytes into lower-case hex by table lookup, high four bits first, so 0x0a becomes "0a".
 */
#include "hex.hpp"

namespace geo
{
std::string bytesToHex(const uint8_t* bytes, uint32_t size)
{
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    text.reserve(static_cast<std::size_t>(size) * 2);
    for (uint32_t i = 0; i < size; ++i)
    {
        text += HEX[bytes[i] >> 4];
        text += HEX[bytes[i] & 0x0f];
    }
    return text;
}
} // namespace geo
