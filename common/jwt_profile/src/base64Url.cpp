// Canonical base64url decoding: alphabet table, length and unused-bit checks.
#include <jwt_profile/base64Url.hpp>

#include <array>
#include <cstdint>

namespace jwt_profile::v1
{
namespace
{
// Checks text against a 256-entry table built at compile time and decodes it six bits per
// character. The public functions all go through canonicalText, so a byte string has just one
// accepted spelling, and the '=' padding sign is refused because the table has no value for it.
// decodedSize gets the byte count from the length alone and holds only for lengths that
// canonicalText accepts.
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> makeTable()
{
    std::array<std::uint8_t, 256> table {};
    table.fill(kInvalid);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
    {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr auto kTable = makeTable();

std::uint8_t valueOf(char c)
{
    return kTable[static_cast<unsigned char>(c)];
}

bool canonicalText(std::string_view text)
{
    const std::size_t tail = text.size() % 4;
    if (tail == 1)
    {
        return false;
    }
    for (const char c : text)
    {
        if (valueOf(c) == kInvalid)
        {
            return false;
        }
    }
    // Two characters carry 12 bits for one byte, leaving 4 spare: "QQ" (16, 16) decodes to 'A',
    // while "QR" (16, 17) would give the same byte and is refused.
    if (tail == 2)
    {
        return (valueOf(text.back()) & 0x0F) == 0;
    }
    if (tail == 3)
    {
        return (valueOf(text.back()) & 0x03) == 0;
    }
    return true;
}

std::size_t decodedSize(std::size_t length)
{
    const std::size_t tail = length % 4;
    // For example, 43 characters give 3 * 10 + 2 = 32 bytes, and 22 give 3 * 5 + 1 = 16.
    return 3 * (length / 4) + (tail == 0 ? 0 : tail - 1);
}
} // namespace

std::optional<std::string> base64UrlDecodeCanonical(std::string_view text)
{
    if (!canonicalText(text))
    {
        return std::nullopt;
    }
    std::string out;
    out.reserve(decodedSize(text.size()));
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (const char c : text)
    {
        // Bytes already written are pushed out at the top of the unsigned value; at most 6 pending
        // bits matter here.
        accumulator = (accumulator << 6) | valueOf(c);
        bits += 6;
        if (bits >= 8)
        {
            bits -= 8;
            out.push_back(static_cast<char>((accumulator >> bits) & 0xFF));
        }
    }
    return out;
}

bool isCanonicalBase64Url(std::string_view text)
{
    return canonicalText(text);
}

bool isCanonicalBase64UrlOf(std::string_view text, std::size_t byteCount)
{
    return canonicalText(text) && decodedSize(text.size()) == byteCount;
}

} // namespace jwt_profile::v1
