#include <base/logging/lineFormat.hpp>

#include <algorithm>

namespace base::logging
{
namespace
{
constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at text[pos], or 0 with invalid set
// to the length of the maximal ill-formed prefix there.
size_t utf8SequenceLength(std::string_view text, size_t pos, size_t& invalid)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    invalid = 1;
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80)
    {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        length = 2;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    }
    else
    {
        return 0;
    }
    for (size_t i = 1; i < length; ++i)
    {
        if (pos + i >= text.size())
        {
            return 0;
        }
        const unsigned char next = byte(pos + i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
        {
            return 0;
        }
        invalid = i + 1;
    }
    return length;
}

void appendJsonByte(std::string& out, unsigned char c, OtherControls controls = OtherControls::Unicode)
{
    switch (c)
    {
        case '\b': out += "\\b"; return;
        case '\t': out += "\\t"; return;
        case '\n': out += "\\n"; return;
        case '\f': out += "\\f"; return;
        case '\r': out += "\\r"; return;
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        default: break;
    }
    if (c < 0x20 && controls == OtherControls::Unicode)
    {
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        return;
    }
    out += static_cast<char>(c);
}
} // namespace

void appendEscapedPlain(std::string& out, std::string_view text)
{
    for (const char ch : text)
    {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7F)
        {
            out += ch;
        }
        else if (c == '\n')
        {
            out += "\\n";
        }
        else if (c == '\r')
        {
            out += "\\r";
        }
        else if (c == '\t')
        {
            out += "\\t";
        }
        else
        {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
}

std::string boundedPlain(std::string_view text, size_t maxBytes)
{
    std::string out;
    out.reserve(std::min(text.size(), maxBytes) + 3);
    appendEscapedPlain(out, text.substr(0, maxBytes));
    if (text.size() > maxBytes)
    {
        out += "...";
    }
    return out;
}

void appendEscapedPrintable(std::string& out, std::string_view text)
{
    for (const char ch : text)
    {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c <= 0x7E && c != '\\')
        {
            out += ch;
        }
        else
        {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
}

void appendJsonEscaped(std::string& out, std::string_view text, OtherControls controls)
{
    for (const char ch : text)
    {
        appendJsonByte(out, static_cast<unsigned char>(ch), controls);
    }
}

void appendJsonString(std::string& out, std::string_view text, size_t maxBytes)
{
    out += '"';
    size_t pos = 0;
    while (pos < text.size())
    {
        size_t invalid = 0;
        const size_t length = utf8SequenceLength(text, pos, invalid);
        const size_t taken = length != 0 ? length : invalid;
        if (taken > maxBytes || pos > maxBytes - taken)
        {
            break;
        }
        if (length == 1)
        {
            appendJsonByte(out, static_cast<unsigned char>(text[pos]));
        }
        else if (length != 0)
        {
            out.append(text.substr(pos, length));
        }
        else
        {
            out.append(kReplacement);
        }
        pos += taken;
    }
    out += '"';
}
} // namespace base::logging
