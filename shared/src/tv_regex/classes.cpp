// The character classes of the daemons' regular-expression dialect, shared by its
// compiler and its matcher.
#include <cstring>

#include "regex_internal.h"

namespace tv_regex_detail
{
namespace
{
// Defines the escape classes from both sides: escapeCode gives the compiler the code to store for
// an escaped character, and inClass tells the matcher whether a text character belongs to that
// code. A new class needs an entry in both switches and in ClassCode.
bool digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

bool word(unsigned char c)
{
    // Plain ASCII ranges, so bytes above 127 are not word characters and fall under kNotWord.
    return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '@' || c == '_';
}

bool punct(unsigned char c)
{
    // strchr also finds the terminator, hence the separate test for the null character.
    return c != '\0' && strchr("\"!#$%&'()*+,-.:;<=>?[]{|}", c) != nullptr;
}
} // namespace

unsigned char escapeCode(char c)
{
    switch (c)
    {
        case 'd': return kDigit;
        case 'w': return kWord;
        case 's': return kSpace;
        case 'p': return kPunct;
        case '(': return kOpenParen;
        case ')': return kCloseParen;
        case '\\': return kBackslash;
        case 'D': return kNotDigit;
        case 'W': return kNotWord;
        case 'S': return kNotSpace;
        case '.': return kAny;
        case 't': return kTab;
        case '$': return kDollar;
        case '|': return kBar;
        case '<': return kLess;
        // Also reached for the null character after a trailing backslash, which makes translate
        // refuse the pattern.
        default: return 0;
    }
}

bool inClass(unsigned char code, unsigned char c)
{
    switch (code)
    {
        case kDigit: return digit(c);
        case kWord: return word(c);
        // Just the blank; a tab has its own class.
        case kSpace: return c == ' ';
        case kPunct: return punct(c);
        case kOpenParen: return c == '(';
        case kCloseParen: return c == ')';
        case kBackslash: return c == '\\';
        case kNotDigit: return !digit(c);
        case kNotWord: return !word(c);
        case kNotSpace: return c != ' ';
        case kAny: return true;
        case kTab: return c == '\t';
        case kDollar: return c == '$';
        case kBar: return c == '|';
        case kLess: return c == '<';
        default: return false;
    }
}
} // namespace tv_regex_detail
