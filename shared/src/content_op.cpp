// Content tests of files (ASCII or UTF-8 text, a UCS-2 byte-order mark, zero bytes), for
// the agent-communication daemon's shared files; the text test reads through the vetted open.
#include <shared/content_op.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include <text/utf8.hpp>
#include <shared/debug_op.h>
#include <shared/file_info.h>
#include <shared/vetted_open.h>

namespace
{
constexpr size_t kLine = 65536;

bool in(unsigned char c, unsigned char low, unsigned char high)
{
    return c >= low && c <= high;
}

// Bytes of the well-formed character starting at b (4 bytes, missing ones zero), or 0;
// of ASCII only tab, line feed, carriage return and printable characters count.
int utf8_length(const unsigned char* b)
{
    const unsigned char c = b[0];
    if (c < 0x80)
    {
        return c == 0x09 || c == 0x0A || c == 0x0D || in(c, 0x20, 0x7E) ? 1 : 0;
    }
    return static_cast<int>(base::utils::wellFormedSequenceLength(std::string_view(reinterpret_cast<const char*>(b), 4), 0));
}

// True when one of the first max_lines lines holds a byte with the high bit set.
bool has_high_byte(FILE* fp, unsigned int max_lines)
{
    for (unsigned int line = 0; line < max_lines; ++line)
    {
        size_t length = 0;
        int c;
        while (length < kLine - 1 && (c = fgetc(fp)) != EOF)
        {
            ++length;
            if (c & 0x80)
            {
                return true;
            }
            if (c == '\n')
            {
                break;
            }
        }
        if (length == 0)
        {
            return false;
        }
    }
    return false;
}
} // namespace

int is_ascii_utf8(const char* path, unsigned int max_lines, unsigned int max_chars)
{
    FILE* fp = w_fopen_vetted_follow(path, "r");
    if (fp == nullptr)
    {
        mdebug1("(1963): Unable to open file '%s'.", path);
        return 1;
    }
    const long start = ftell(fp);
    if (!has_high_byte(fp, max_lines))
    {
        fclose(fp);
        return 0;
    }
    fseek(fp, start, SEEK_SET);
    int result = 0;
    for (unsigned int count = 0; count < max_chars; ++count)
    {
        unsigned char b[4] = {};
        const size_t n = fread(b, 1, sizeof(b), fp);
        if (n == 0)
        {
            break;
        }
        const int length = utf8_length(b);
        if (length == 0)
        {
            result = 1;
            break;
        }
        if (static_cast<size_t>(length) < n && fseek(fp, static_cast<long>(length) - static_cast<long>(n), SEEK_CUR) != 0)
        {
            merror("(1116): Could not set position in file '%s' due to [(%d)-(%s)].", path, errno, strerror(errno));
        }
    }
    fclose(fp);
    return result;
}

int is_usc2(const char* path)
{
    FILE* fp = fopen(path, "rb");
    if (fp == nullptr)
    {
        mdebug1("(1963): Unable to open file '%s'.", path);
        return 1;
    }
    unsigned char b[2] = {};
    const size_t n = fread(b, 1, sizeof(b), fp);
    fclose(fp);
    if (n == 2 && b[0] == 0xFF && b[1] == 0xFE)
    {
        return 1;
    }
    if (n == 2 && b[0] == 0xFE && b[1] == 0xFF)
    {
        return 2;
    }
    return 0;
}

int checkBinaryFile(const char* path)
{
    FILE* fp = fopen(path, "rb");
    if (fp == nullptr)
    {
        merror("Unable to open file '%s' due to [(%d)-(%s)].", path, errno, strerror(errno));
        return 1;
    }
    const int binary = checkBinaryStream(fp);
    fclose(fp);
    return binary;
}

int checkBinaryStream(FILE* fp)
{
    std::vector<char> line(kLine + 1);
    long before = w_ftell(fp);
    while (fgets(line.data(), static_cast<int>(line.size()), fp) != nullptr)
    {
        const long after = w_ftell(fp);
        long count = after - before;
        before = after;
        if (count <= 0 || count > static_cast<long>(kLine + 1))
        {
            return 1;
        }
        if (line[static_cast<size_t>(count) - 1] == '\n')
        {
            line[static_cast<size_t>(--count)] = '\0';
        }
        // The string ends before the bytes read: a zero byte inside the line.
        const long valid = static_cast<long>(strlen(line.data()));
        if (valid != count)
        {
            mdebug2("Line contains some zero-bytes (valid=%ld/ total=%ld).", valid, count);
            return 1;
        }
    }
    return 0;
}
