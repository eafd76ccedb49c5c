// Builds a short string value inline in registers, for the parsers' names and captures.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <rapidjson/document.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace json
{
// The longest text the library keeps inside the value itself.
constexpr size_t SHORT_STRING_BYTES = 13;

// A text of at most SHORT_STRING_BYTES laid out inside the value byte for byte
// as the library's constructor lays it out, but copied in a few fixed-size
// moves: most names and captured fields are this short, and the library's
// call to copy them cost more than the rest of making them. The value's two
// words are assembled in registers and stored at once: a value pieced
// together by smaller stores and then copied whole, as every value made here
// is, waits for those stores to reach the cache, and that wait cost more than
// all the rest of writing a capture.
inline rapidjson::Value shortString(std::string_view text) noexcept
{
    // Bytes 0-13 the text, its terminating zero and, in byte 13, 13 less its
    // length; bytes 14-15 the flags of an inline copied string.
    static_assert(RAPIDJSON_48BITPOINTER_OPTIMIZATION == 1 && sizeof(rapidjson::Value) == 16
                      && std::endian::native == std::endian::little,
                  "a short string is laid out where the library keeps it");
    constexpr unsigned LENGTH_SHIFT = 8 * (13 - 8);
    constexpr unsigned FLAGS_SHIFT = 8 * (14 - 8);
    constexpr uint64_t SHORT_STRING_FLAGS = 0x1C05;

    const auto load = []<typename Word>(Word, const char* at)
    {
        Word word;
        std::memcpy(&word, at, sizeof(word));
        return static_cast<uint64_t>(word);
    };
    const char* from = text.data();
    const size_t length = text.size();
    // Bytes 0-7 and 8-15 of the value. Two loads that overlap put the same
    // bytes in the same places, so that or-ing them is the text.
    uint64_t low = 0;
    uint64_t high = 0;
    if (length >= 8)
    {
        low = load(uint64_t {}, from);
        const auto rest = length - 8;
        if (rest != 0)
        {
            high = load(uint64_t {}, from + length - 8) >> (8 * (8 - rest));
        }
    }
    else if (length >= 4)
    {
        low = load(uint32_t {}, from) | load(uint32_t {}, from + length - 4) << (8 * (length - 4));
    }
    else if (length >= 2)
    {
        low = load(uint16_t {}, from) | load(uint16_t {}, from + length - 2) << (8 * (length - 2));
    }
    else if (length == 1)
    {
        low = static_cast<unsigned char>(from[0]);
    }
    high |= static_cast<uint64_t>(SHORT_STRING_BYTES - length) << LENGTH_SHIFT | SHORT_STRING_FLAGS << FLAGS_SHIFT;
    rapidjson::Value value;
#if defined(__SSE2__)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&value),
                     _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low)));
#else
    const uint64_t words[2] = {low, high};
    std::memcpy(static_cast<void*>(&value), words, sizeof(words));
#endif
    return value;
}

// A copy of the text: inside the value when it fits, else in the pool.
inline rapidjson::Value stringIn(std::string_view text, rapidjson::Value::AllocatorType& allocator)
{
    if (text.size() <= SHORT_STRING_BYTES)
    {
        return shortString(text);
    }
    return rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}
// Adds a member of that name, null, after the others of an object known to
// have none of that name, and gives its value.
inline rapidjson::Value& addNullMember(rapidjson::Value& object, std::string_view name, rapidjson::Value::AllocatorType& allocator)
{
    object.AddMember(stringIn(name, allocator), rapidjson::Value(), allocator);
    return (object.MemberEnd() - 1)->value;
}
} // namespace json
