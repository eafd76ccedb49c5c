// Search, compare, trim and edit of texts: the string_op.h helpers that find,
// replace and cut, for the daemons and the configuration.
#include <shared/string_op.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "alloc_fatal.h"

// Finds, compares, cuts and rewrites C strings. The functions come in two kinds: some return a new
// heap string that the caller must free, others edit the caller's buffer or return a pointer into
// it, which must not be freed on its own. Searches for an unescaped character all go through
// w_find_unescaped_char_esc, and searchAndReplace is another name for wstr_replace. No state is
// kept between calls.
char* wstr_replace(const char* text, const char* search, const char* replace)
{
    if (text == nullptr || search == nullptr || replace == nullptr)
    {
        return nullptr;
    }
    std::string out;
    const std::string_view whole(text);
    const size_t searchLength = strlen(search);
    // An empty search text matches at every position without moving pos, so the loop below would
    // not end.
    if (searchLength == 0)
    {
        return tv_dup_view(whole);
    }
    size_t pos = 0;
    for (size_t found = whole.find(search); found != std::string_view::npos; found = whole.find(search, pos))
    {
        out.append(whole.substr(pos, found - pos));
        out += replace;
        // The search resumes after the match in the source, so inserted text is not searched
        // again: replacing "aa" with "b" in "aaa" gives "ba".
        pos = found + searchLength;
    }
    out.append(whole.substr(pos));
    return tv_dup_view(out);
}

// Compacts the text in place; write never passes read, so no unread byte is overwritten. A match
// formed by the removal stays: taking "ab" out of "aabb" leaves "ab".
char* w_remove_substr(char* text, const char* pattern)
{
    if (text == nullptr || pattern == nullptr)
    {
        return nullptr;
    }
    const size_t patternLength = strlen(pattern);
    if (patternLength == 0)
    {
        return text;
    }
    char* write = text;
    for (const char* read = text; *read;)
    {
        if (strncmp(read, pattern, patternLength) == 0)
        {
            read += patternLength;
        }
        else
        {
            *write++ = *read++;
        }
    }
    *write = '\0';
    return text;
}

int w_str_ends_with(const char* text, const char* suffix)
{
    if (text == nullptr || suffix == nullptr)
    {
        return 0;
    }
    return std::string_view(text).ends_with(suffix) ? 1 : 0;
}

// Returns the prefix length on a match, 0 on a mismatch, -1 for a null argument and -2 when the
// text is shorter than the prefix. An empty prefix also gives 0.
ssize_t w_str_prefix_length(const char* prefix, const char* text)
{
    if (prefix == nullptr || text == nullptr)
    {
        return -1;
    }
    const size_t prefixLength = strlen(prefix);
    if (strlen(text) < prefixLength)
    {
        return -2;
    }
    return strncmp(prefix, text, prefixLength) == 0 ? static_cast<ssize_t>(prefixLength) : 0;
}

const char* w_find_prefixed_str(const char* const* array, size_t count, const char* text, size_t n)
{
    if (array == nullptr || text == nullptr)
    {
        return nullptr;
    }
    for (size_t i = 0; i < count; ++i)
    {
        // Compares at most n characters, and an entry shorter than n must equal the text up to its
        // terminator. With n at 0 the first non-null entry matches.
        if (array[i] && strncmp(array[i], text, n) == 0)
        {
            return array[i];
        }
    }
    return nullptr;
}

const char* w_find_unescaped_char_esc(const char* text, char c, char escape)
{
    for (const char* p = text; p && *p; ++p)
    {
        // The escape is tested before c, so a search for the escape character itself finds
        // nothing. In a\,b,c with a backslash as escape, a search for the comma returns the one at
        // index 4.
        if (*p == escape)
        {
            // A lone escape at the end must stop here, or the loop's increment would step past the
            // terminator.
            if (*++p == '\0')
            {
                break;
            }
        }
        else if (*p == c)
        {
            return p;
        }
    }
    return nullptr;
}

const char* w_find_unescaped_char(const char* text, char c)
{
    return w_find_unescaped_char_esc(text, c, '\\');
}

size_t w_find_unescaped_index(const char* text, char c)
{
    const char* found = w_find_unescaped_char(text, c);
    return found ? static_cast<size_t>(found - text) : strlen(text);
}

// Each backslash is dropped and the character after it kept, so a doubled backslash becomes one
// and a lone one at the end vanishes. The caller frees the result.
char* w_remove_backslashes(const char* text)
{
    char* out = static_cast<char*>(malloc(strlen(text) + 1));
    if (out == nullptr)
    {
        return nullptr;
    }
    char* write = out;
    for (const char* read = text; *read; ++read)
    {
        if (*read == '\\')
        {
            if (*++read == '\0')
            {
                break;
            }
        }
        *write++ = *read;
    }
    *write = '\0';
    return out;
}

// Edits in place and returns the decimal point, not the start of the text: "1.500" becomes "1.5"
// and the result points at ".5". Without a point it returns null and changes nothing.
char* w_trim_trailing_zeros(char* text)
{
    char* point = strchr(text, '.');
    if (point == nullptr)
    {
        return nullptr;
    }
    char* end = point + strlen(point);
    while (end > point + 1 && end[-1] == '0')
    {
        --end;
    }
    *end = '\0';
    return point;
}

char* w_tolower_str(const char* text)
{
    if (text == nullptr)
    {
        return nullptr;
    }
    char* out = tv_dup_view(text);
    for (char* p = out; *p; ++p)
    {
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    }
    return out;
}

// Only lower-case "yes" and "no" are accepted; anything else, null included, gives -1.
int w_parse_bool_word(const char* text)
{
    if (text && strcmp(text, "yes") == 0)
    {
        return 1;
    }
    if (text && strcmp(text, "no") == 0)
    {
        return 0;
    }
    return -1;
}

char* searchAndReplace(const char* text, const char* pattern, const char* replacement)
{
    return wstr_replace(text, pattern, replacement);
}

void w_strip_trailing_crlf(char* text)
{
    size_t length = strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
    {
        text[--length] = '\0';
    }
}

// The result may point past the start of the buffer, so the caller has to keep the original
// pointer for freeing.
char* w_strtrim(char* text)
{
    if (text == nullptr)
    {
        return nullptr;
    }
    while (std::isspace(static_cast<unsigned char>(*text)))
    {
        ++text;
    }
    size_t length = strlen(text);
    while (length > 0 && std::isspace(static_cast<unsigned char>(text[length - 1])))
    {
        text[--length] = '\0';
    }
    return text;
}

char* w_strdup_without_char(const char* text, char c)
{
    char* out = static_cast<char*>(malloc(strlen(text) + 1));
    if (out == nullptr)
    {
        return nullptr;
    }
    char* w = out;
    for (const char* p = text; *p; ++p)
    {
        if (*p != c)
        {
            *w++ = *p;
        }
    }
    *w = '\0';
    return out;
}

size_t w_count_char(const char* text, char c)
{
    size_t count = 0;
    for (const char* p = text; p && *p; ++p)
    {
        count += *p == c ? 1 : 0;
    }
    return count;
}

// Returns 0 on success, -1 when offset is at or past the end, -2 for a null source and -3 for a
// size that is not positive. A cut copy still counts as success.
int w_strncpy_from_offset(char* dst, const char* src, size_t offset, int size)
{
    if (dst != nullptr && size > 0)
    {
        // Emptied first, so the failures below leave a valid string behind.
        dst[0] = '\0';
    }
    if (size <= 0)
    {
        return -3;
    }
    if (src == nullptr)
    {
        return -2;
    }
    const size_t length = strlen(src);
    if (offset >= length)
    {
        return -1;
    }
    // One byte is kept for the terminator: "abcdef" with offset 2 and size 3 copies min(4, 2) = 2
    // bytes, "cd".
    const size_t count = std::min(length - offset, static_cast<size_t>(size) - 1);
    memcpy(dst, src + offset, count);
    dst[count] = '\0';
    return 0;
}

// Has the shape qsort expects for an array of char pointers: each argument points at an element,
// hence the extra dereference.
int w_strcmp_ptrs(const void* a, const void* b)
{
    return strcmp(*static_cast<const char* const*>(a), *static_cast<const char* const*>(b));
}
