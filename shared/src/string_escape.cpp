// Escaping, hex and base64 of texts: the string_op.h encoders and decoders, for the
// daemons, their logs and their peers.
#include <shared/string_op.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include <text/hex.hpp>

#include "alloc_fatal.h"

namespace
{
// Converts texts to and from escaped, hexadecimal and base64 forms. Functions that take a
// destination buffer cut their output to its size and terminate it; the others return a heap
// string for the caller to free. The hex decoder rejects its whole input at the first bad digit,
// while the base64 decoder skips characters it does not know. The small helpers at the top map
// single characters to values for these decoders.
bool isHexDigit(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Expects a character that isHexDigit has accepted. 'B' is lowered to 'b', which gives 1 + 10 =
// 11.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kShellSpecial = "\\\"'\t;`><|#*[]{}&$!:()";

int base64Value(char c)
{
    // strchr would also find the terminator of kBase64 and give 64, the value decode_base64 uses
    // for "=", so a zero character is excluded first.
    const char* found = c ? strchr(kBase64, c) : nullptr;
    return found ? static_cast<int>(found - kBase64) : -1;
}
} // namespace

ssize_t w_escape_to_buffer(char* dst, size_t size, const char* src, char escape, char special)
{
    if (dst == nullptr || src == nullptr || size == 0)
    {
        return -1;
    }
    size_t written = 0;
    for (const char* p = src; *p; ++p)
    {
        const size_t room = size - 1 - written;
        const bool escaped = *p == escape || *p == special;
        // An escape and its character are written together or not at all. With size 4 and "ab,c",
        // where the comma is special, one byte is left after "ab", so the output ends there. The
        // return value counts the bytes written and does not report the cut.
        if (room < (escaped ? 2u : 1u))
        {
            break;
        }
        if (escaped)
        {
            dst[written++] = escape;
        }
        dst[written++] = *p;
    }
    dst[written] = '\0';
    return static_cast<ssize_t>(written);
}

ssize_t w_unescape_to_buffer(char* dst, size_t size, const char* src, char escape)
{
    if (dst == nullptr || src == nullptr || size == 0)
    {
        return -1;
    }
    size_t written = 0;
    for (const char* p = src; *p && written < size - 1; ++p)
    {
        // An escape that is the last character has nothing to protect and is copied as it is.
        if (*p == escape && p[1] != '\0')
        {
            ++p;
        }
        dst[written++] = *p;
    }
    dst[written] = '\0';
    return static_cast<ssize_t>(written);
}

// "4a4B" gives "JK". The decoded bytes may include zeros, so a caller with binary data should rely
// on length / 2 and not on strlen. An odd length or a bad digit gives null.
char* decode_hex_buffer_2_ascii_buffer(const char* hex, size_t length)
{
    if (hex == nullptr || length % 2 != 0)
    {
        return nullptr;
    }
    char* out = TV_CHECKED(static_cast<char*>(malloc(length / 2 + 1)));
    for (size_t i = 0; i < length; i += 2)
    {
        if (!isHexDigit(hex[i]) || !isHexDigit(hex[i + 1]))
        {
            free(out);
            return nullptr;
        }
        out[i / 2] = static_cast<char>(hexValue(hex[i]) << 4 | hexValue(hex[i + 1]));
    }
    out[length / 2] = '\0';
    return out;
}

int w_bytes_to_hex(const unsigned char* bytes, size_t count, char* dst, size_t size)
{
    if (bytes == nullptr || dst == nullptr || size == 0)
    {
        return -1;
    }
    // Two digits per byte plus the terminator must fit: a size of 6 allows (6 - 1) / 2 = 2 bytes.
    // Bytes beyond that are left out and the result is still 0.
    const size_t n = count < (size - 1) / 2 ? count : (size - 1) / 2;
    base::utils::hexInto(std::span(bytes, n), dst);
    dst[2 * n] = '\0';
    return 0;
}

char* encode_base64(size_t length, const char* bytes)
{
    if (bytes == nullptr)
    {
        return nullptr;
    }
    // A length of 0 asks for the length of a terminated string, so binary data needs its real
    // length.
    if (length == 0)
    {
        length = strlen(bytes);
    }
    // Room for the rounded-up groups and a terminator: 4 bytes need 8 characters and one zero, and
    // 4 * 4 / 3 + 4 is exactly 9. calloc supplies the terminator.
    char* out = static_cast<char*>(calloc(length * 4 / 3 + 4, 1));
    if (out == nullptr)
    {
        return nullptr;
    }
    const auto* in = reinterpret_cast<const unsigned char*>(bytes);
    size_t o = 0;
    for (size_t i = 0; i < length; i += 3)
    {
        const size_t left = length - i;
        // Packs up to three bytes into 24 bits, with zeros for absent ones. A lone "M" (0x4D)
        // gives the indexes 19 and 16, so "TQ" and then two "=".
        const unsigned v = in[i] << 16 | (left > 1 ? in[i + 1] << 8 : 0) | (left > 2 ? in[i + 2] : 0);
        out[o++] = kBase64[v >> 18 & 0x3F];
        out[o++] = kBase64[v >> 12 & 0x3F];
        out[o++] = left > 1 ? kBase64[v >> 6 & 0x3F] : '=';
        out[o++] = left > 2 ? kBase64[v & 0x3F] : '=';
    }
    return out;
}

char* decode_base64(const char* text)
{
    if (text == nullptr || *text == '\0')
    {
        return nullptr;
    }
    const size_t length = strlen(text);
    char* out = static_cast<char*>(calloc(length + 14, 1));
    if (out == nullptr)
    {
        return nullptr;
    }
    size_t o = 0;
    int group[4];
    int filled = 0;
    for (const char* p = text; *p; ++p)
    {
        // 64 lies just outside the alphabet's 0 to 63 and marks padding.
        const int value = *p == '=' ? 64 : base64Value(*p);
        if (value < 0)
        {
            // Unknown characters such as line breaks are skipped without ending the group.
            // Characters left in an incomplete last group produce no output.
            continue;
        }
        group[filled++] = value;
        if (filled < 4)
        {
            continue;
        }
        filled = 0;
        // "=" ends what the group gives.
        if (group[0] == 64 || group[1] == 64)
        {
            continue;
        }
        // "TQ==" arrives as 19, 16, 64, 64: 19 << 2 | 16 >> 4 is 77, "M", and the padding stops
        // the group there. Reading then goes on with the next group.
        out[o++] = static_cast<char>(group[0] << 2 | group[1] >> 4);
        if (group[2] == 64)
        {
            continue;
        }
        out[o++] = static_cast<char>((group[1] & 0xF) << 4 | group[2] >> 2);
        if (group[3] == 64)
        {
            continue;
        }
        out[o++] = static_cast<char>((group[2] & 0x3) << 6 | group[3]);
    }
    return out;
}

char* escape_newlines(const char* text)
{
    std::string out;
    for (const char* p = text; *p; ++p)
    {
        if (*p == '\n')
        {
            out += "\\n";
        }
        else if (*p == '\r')
        {
            out += "\\r";
        }
        else
        {
            out += *p;
        }
    }
    return tv_dup_view(out);
}

// Puts a backslash before each shell-special character but leaves existing pairs alone, so
// escaping a result again changes nothing: a\;b; becomes a\;b\; and then stays so. A backslash
// before an ordinary character, or at the end, is doubled.
char* w_escape_special_chars(const char* text)
{
    if (text == nullptr)
    {
        return nullptr;
    }
    const auto special = [](char c) { return c != '\0' && kShellSpecial.find(c) != std::string_view::npos; };
    // At most two bytes per input byte.
    char* out = static_cast<char*>(malloc(strlen(text) * 2 + 1));
    if (out == nullptr)
    {
        return nullptr;
    }
    char* w = out;
    for (const char* p = text; *p; ++p)
    {
        if (*p == '\\')
        {
            *w++ = '\\';
            if (special(p[1]))
            {
                // Already escaped: keep the pair as it is.
                *w++ = *++p;
            }
            else
            {
                *w++ = '\\';
            }
        }
        else
        {
            if (special(*p))
            {
                *w++ = '\\';
            }
            *w++ = *p;
        }
    }
    *w = '\0';
    return out;
}
