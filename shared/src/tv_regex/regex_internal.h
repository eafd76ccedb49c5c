// The compiled form of compile.cpp, execute.cpp and classes.cpp.
#pragma once
// Compiled form shared by the compiler and the matcher: an escape is a
// backslash and one class code, both parentheses are the group mark "(".
namespace tv_regex_detail
{
enum ClassCode : unsigned char
{
    kDigit = 1,
    kWord = 2,
    kSpace = 3,
    kPunct = 4,
    kOpenParen = 5,
    kCloseParen = 6,
    kBackslash = 7,
    kNotDigit = 8,
    kNotWord = 9,
    kNotSpace = 10,
    kAny = 11,
    kTab = 12,
    kDollar = 13,
    kBar = 14,
    kLess = 15,
};

constexpr char kMark = '(';

// The class code of the escaped character, 0 when it has none.
unsigned char escapeCode(char c);
bool inClass(unsigned char code, unsigned char c);
} // namespace tv_regex_detail
