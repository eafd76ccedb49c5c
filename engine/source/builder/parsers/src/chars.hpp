// "C" locale character classes for the helper parsers.
#pragma once

namespace builder::builders::parsers::chars
{
// "C" locale classes: bytes from 0x80 up are in none of them.
inline bool isAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

inline bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
} // namespace builder::builders::parsers::chars
