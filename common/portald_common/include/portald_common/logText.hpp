#ifndef PORTALD_COMMON_LOG_TEXT_HPP
#define PORTALD_COMMON_LOG_TEXT_HPP

#include <cstdio>
#include <string>
#include <string_view>

namespace portald::common
{

/// Outside text as it may appear in a log line: at most 128 bytes, control
/// bytes and bytes above 0x7E written as \xNN.
inline std::string boundedLogText(std::string_view text)
{
    constexpr std::size_t kMax = 128;
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < kMax; ++i)
    {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte > 0x7E || byte == '\\')
        {
            char escaped[5];
            std::snprintf(escaped, sizeof(escaped), "\\x%02x", byte);
            out += escaped;
        }
        else
        {
            out.push_back(static_cast<char>(byte));
        }
    }
    if (text.size() > kMax)
    {
        out += "...";
    }
    return out;
}

} // namespace portald::common

#endif // PORTALD_COMMON_LOG_TEXT_HPP
