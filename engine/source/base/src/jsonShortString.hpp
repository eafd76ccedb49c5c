#pragma once
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <rapidjson/document.h>

namespace json
{
// The longest text the library keeps inside the value itself.
constexpr size_t SHORT_STRING_BYTES = 13;

// A text of at most SHORT_STRING_BYTES laid out inside the value byte for byte
// as the library's constructor lays it out, but copied in a few fixed-size
// moves: most names and captured fields are this short, and the library's
// call to copy them cost more than the rest of making them.
inline rapidjson::Value shortString(std::string_view text) noexcept
{
    // Bytes 0-13 the text, its terminating zero and, in byte 13, 13 less its
    // length; bytes 14-15 the flags of an inline copied string.
    static_assert(RAPIDJSON_48BITPOINTER_OPTIMIZATION == 1 && sizeof(rapidjson::Value) == 16
                      && std::endian::native == std::endian::little,
                  "a short string is laid out where the library keeps it");
    constexpr size_t LENGTH_AT = 13;
    constexpr size_t FLAGS_AT = 14;
    constexpr uint16_t SHORT_STRING_FLAGS = 0x1C05;

    const char* from = text.data();
    const size_t length = text.size();
    char image[sizeof(rapidjson::Value)] {};
    if (length >= 8)
    {
        std::memcpy(image, from, 8);
        std::memcpy(image + length - 8, from + length - 8, 8);
    }
    else if (length >= 4)
    {
        std::memcpy(image, from, 4);
        std::memcpy(image + length - 4, from + length - 4, 4);
    }
    else if (length >= 2)
    {
        std::memcpy(image, from, 2);
        std::memcpy(image + length - 2, from + length - 2, 2);
    }
    else if (length == 1)
    {
        image[0] = from[0];
    }
    image[LENGTH_AT] = static_cast<char>(SHORT_STRING_BYTES - length);
    std::memcpy(image + FLAGS_AT, &SHORT_STRING_FLAGS, sizeof(SHORT_STRING_FLAGS));
    rapidjson::Value value;
    std::memcpy(static_cast<void*>(&value), image, sizeof(image));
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
} // namespace json
