// hexOf: sixteen bytes at a time in vector operations, four at a time in word operations,
// then the tail.
#include <text/hex.hpp>

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace base::utils
{
namespace
{
constexpr char kDigits[] = "0123456789abcdef";

// Eight digits in a few word operations: every nibble is spread into a byte
// of its own, then '0' is added, and 0x27 more where it is 10 or above.
void hexFour(const unsigned char* bytes, char* out)
{
    std::uint64_t x = (std::uint64_t {bytes[0]} << 24) | (std::uint64_t {bytes[1]} << 16)
                      | (std::uint64_t {bytes[2]} << 8) | std::uint64_t {bytes[3]};
    x = (x | (x << 16)) & 0x0000FFFF0000FFFFULL;
    x = (x | (x << 8)) & 0x00FF00FF00FF00FFULL;
    x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0FULL;
    const std::uint64_t letters = ((x + 0x0606060606060606ULL) >> 4) & 0x0101010101010101ULL;
    x += 0x3030303030303030ULL + letters * 0x27;
    // The first digit is in the highest byte.
    if constexpr (std::endian::native == std::endian::little)
    {
        x = __builtin_bswap64(x);
    }
    std::memcpy(out, &x, sizeof x);
}

#if defined(__SSE2__)
// Thirty-two digits as hexFour makes eight: each byte's nibbles, high first, interleaved
// into bytes of their own, then '0' added, and 0x27 more where it is 10 or above.
void hexSixteen(const unsigned char* bytes, char* out)
{
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i high = _mm_and_si128(_mm_srli_epi16(in, 4), nibble);
    const __m128i low = _mm_and_si128(in, nibble);
    const auto digits = [](__m128i nibbles)
    {
        const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8(0x27));
        return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters);
    };
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), digits(_mm_unpacklo_epi8(high, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), digits(_mm_unpackhi_epi8(high, low)));
}
#endif
} // namespace

void hexInto(std::span<const unsigned char> bytes, char* out)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= bytes.size(); i += 16, out += 32)
    {
        hexSixteen(bytes.data() + i, out);
    }
#endif
    for (; i + 4 <= bytes.size(); i += 4, out += 8)
    {
        hexFour(bytes.data() + i, out);
    }
    for (; i < bytes.size(); ++i)
    {
        *out++ = kDigits[bytes[i] >> 4];
        *out++ = kDigits[bytes[i] & 0x0F];
    }
}

bool bytesOfHex(std::string_view hex, std::span<unsigned char> out)
{
    const auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    bool ok = hex.size() == out.size() * 2;
    for (std::size_t i = 0; ok && i < out.size(); ++i)
    {
        const int high = digit(hex[2 * i]);
        const int low = digit(hex[2 * i + 1]);
        ok = high >= 0 && low >= 0;
        out[i] = ok ? static_cast<unsigned char>(high << 4 | low) : 0;
    }
    if (!ok)
    {
        std::memset(out.data(), 0, out.size());
    }
    return ok;
}

std::string hexOf(std::span<const unsigned char> bytes)
{
    std::string out(bytes.size() * 2, '\0');
    hexInto(bytes, out.data());
    return out;
}

std::string hexOf(std::string_view bytes)
{
    return hexOf(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}
} // namespace base::utils
