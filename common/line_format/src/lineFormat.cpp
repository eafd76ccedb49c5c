// The escapes of a log line's text and their bounded forms, cut on a UTF-8 boundary.
#include <line_format/lineFormat.hpp>

#include <algorithm>
#include <span>

#include <text/hex.hpp>
#include <text/utf8.hpp>

namespace base::logging
{
namespace
{
// The three UTF-8 bytes of U+FFFD, so one invalid input byte can grow to three in the output.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

void appendHexByte(std::string& out, unsigned char c)
{
    // Exactly two digits and no terminator, hence the explicit length in the append.
    char digits[2];
    base::utils::hexInto(std::span(&c, 1), digits);
    out.append(digits, 2);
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
        appendHexByte(out, c);
        return;
    }
    out += static_cast<char>(c);
}

// Cuts first and escapes after, so maxBytes limits the input: an escaped byte takes up to four
// characters, and the reserve is only a starting size. The cut may split a UTF-8 character.
std::string bounded(std::string_view text, size_t maxBytes, void (*escape)(std::string&, std::string_view))
{
    std::string out;
    out.reserve(std::min(text.size(), maxBytes) + 3);
    escape(out, text.substr(0, maxBytes));
    if (text.size() > maxBytes)
    {
        out += "...";
    }
    return out;
}
} // namespace

void appendEscapedPlain(std::string& out, std::string_view text)
{
    for (const char ch : text)
    {
        // Where char is signed, a byte such as 0xC3 would be negative and compare below 0x20; the
        // cast keeps UTF-8 bytes out of the escapes.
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
            appendHexByte(out, c);
        }
    }
}

std::string boundedPlain(std::string_view text, size_t maxBytes)
{
    return bounded(text, maxBytes, appendEscapedPlain);
}

void appendEscapedPrintable(std::string& out, std::string_view text)
{
    for (const char ch : text)
    {
        const auto c = static_cast<unsigned char>(ch);
        // Escaping the backslash too keeps a real line feed (\x0a) distinct from those four
        // characters typed as text (\x5cx0a).
        if (c >= 0x20 && c <= 0x7E && c != '\\')
        {
            out += ch;
        }
        else
        {
            out += "\\x";
            appendHexByte(out, c);
        }
    }
}

std::string boundedPrintable(std::string_view text, size_t maxBytes)
{
    return bounded(text, maxBytes, appendEscapedPrintable);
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
        const size_t length = base::utils::wellFormedSequenceLength(text, pos, &invalid);
        const size_t taken = length != 0 ? length : invalid;
        // Testing taken first keeps the unsigned subtraction from wrapping. With maxBytes 3 and
        // "ab" followed by a two-byte character, pos 2 exceeds 3 - 2, so only "ab" is kept.
        if (taken > maxBytes || pos > maxBytes - taken)
        {
            break;
        }
        // Only single-byte characters can need a JSON escape; longer sequences are copied whole.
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
        // Advances by source bytes, not by what was written, so escapes and replacements don't
        // count towards maxBytes.
        pos += taken;
    }
    out += '"';
}
} // namespace base::logging
