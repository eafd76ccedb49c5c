// The UTF-8 checks: each lead byte's second-byte range and length, ASCII runs skipped.
#include <text/utf8.hpp>

#include <cstdint>
#include <cstring>

namespace base::utils
{
// Validates UTF-8 by letting the lead byte fix the sequence's length and the range of its second
// byte; later bytes need only 0x80 to 0xBF. isValidUtf8 walks a text by these lengths and stops at
// the first 0. The caller must pass an offset inside the text, as the lead byte is read unchecked.
std::size_t wellFormedSequenceLength(std::string_view bytes, std::size_t at, std::size_t* illFormed)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    std::size_t prefix = 1;
    if (illFormed == nullptr)
    {
        illFormed = &prefix;
    }
    *illFormed = 1;
    if (lead < 0x80)
    {
        return 1;
    }

    // Range of the second byte and length of the sequence per lead byte.
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        length = 2;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        // After 0xE0 a second byte below 0xA0 would be an overlong form; after 0xED one above 0x9F
        // would be a surrogate.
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
        // Continuation bytes, 0xC0, 0xC1 and everything from 0xF5 up cannot start a sequence.
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i)
    {
        // The end of the text is tested first, so a cut sequence is not read past; E2 82 at the
        // end returns 0 with illFormed at 2.
        if (at + i >= bytes.size() || byte(at + i) < (i == 1 ? low : 0x80) || byte(at + i) > (i == 1 ? high : 0xBF))
        {
            return 0;
        }
        *illFormed = i + 1;
    }
    return length;
}

bool isValidUtf8(std::string_view bytes)
{
    std::size_t at = 0;
    while (at < bytes.size())
    {
        // Most text is ASCII: skip it eight bytes at a time.
        while (at + 8 <= bytes.size())
        {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + at, sizeof word);
            // A byte outside ASCII has its top bit set, so one mask tests all eight in either byte
            // order.
            if ((word & 0x8080808080808080ULL) != 0)
            {
                break;
            }
            at += 8;
        }
        // Steps over the ASCII bytes before the one that stopped the word loop, and over a tail
        // shorter than eight.
        if (at < bytes.size() && static_cast<unsigned char>(bytes[at]) < 0x80)
        {
            ++at;
            continue;
        }
        if (at >= bytes.size())
        {
            break;
        }
        const std::size_t length = wellFormedSequenceLength(bytes, at);
        if (length == 0)
        {
            return false;
        }
        at += length;
    }
    return true;
}
} // namespace base::utils
