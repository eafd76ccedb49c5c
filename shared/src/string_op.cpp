// Heap strings, string arrays and splitting: the text helpers of the daemons, the
// configuration and the clients (search and edit, escaping, JSON texts and units beside).
#include <shared/string_op.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <cjson/cJSON.h>

#include "alloc_fatal.h"

namespace
{
// Tokens separated by runs of delimiter characters; never empty.
std::vector<std::string_view> tokens(std::string_view text, std::string_view delimiters, size_t max)
{
    std::vector<std::string_view> out;
    size_t pos = text.find_first_not_of(delimiters);
    // A max of 0 means no limit; otherwise text after the last allowed token is dropped. The views
    // point into the caller's text and must not outlive it.
    while (pos != std::string_view::npos && (max == 0 || out.size() < max))
    {
        const size_t end = text.find_first_of(delimiters, pos);
        out.push_back(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
        pos = end == std::string_view::npos ? end : text.find_first_not_of(delimiters, end);
    }
    return out;
}

// An array with no items is one null slot, so it can be walked, extended and released like any
// other.
char** emptyArray()
{
    char** array = TV_CHECKED(static_cast<char**>(calloc(1, sizeof(char*))));
    return array;
}
} // namespace

// *str must be null or a heap string, as it may be reallocated; callers must drop older copies of
// the pointer. A separator of '\0' means none, and none is put before the first text.
int km_strcat(char** str, const char* text, char separator)
{
    if (text == nullptr)
    {
        return -1;
    }
    if (*str == nullptr)
    {
        *str = tv_dup_view(text);
        return 0;
    }
    const size_t length = strlen(*str);
    const size_t textLength = strlen(text);
    const size_t sepLength = separator != '\0' ? 1 : 0;
    // Joining "ab" and "cd" with a comma takes 2 + 1 + 2 characters and a terminator, 6 bytes.
    char* grown = TV_CHECKED(static_cast<char*>(realloc(*str, length + sepLength + textLength + 1)));
    if (sepLength)
    {
        grown[length] = separator;
    }
    memcpy(grown + length + sepLength, text, textLength + 1);
    *str = grown;
    return 0;
}

// Takes over str and returns its replacement. When str is set, count bytes are copied without
// looking for a terminator, so src must really hold that many; when it is null, the copy stops at
// the first terminator.
char* w_strcat(char* str, const char* src, size_t count)
{
    if (str == nullptr)
    {
        return w_strndup(src, count);
    }
    const size_t length = strlen(str);
    char* grown = TV_CHECKED(static_cast<char*>(realloc(str, length + count + 1)));
    memcpy(grown + length, src, count);
    grown[length + count] = '\0';
    return grown;
}

char* w_strndup(const char* text, size_t max)
{
    if (text == nullptr)
    {
        return nullptr;
    }
    // strnlen reads no further than max, so the text needs no terminator within that range.
    return tv_dup_view(std::string_view(text, strnlen(text, max)));
}

// count must be the number of items now in the array: the new one goes there and the null after
// it. The array takes over the string pointer, and the old array pointer is no longer valid.
char** w_strarray_append(char** array, char* string, size_t count)
{
    char** grown = TV_CHECKED(static_cast<char**>(realloc(array, (count + 2) * sizeof(char*))));
    grown[count] = string;
    grown[count + 1] = nullptr;
    return grown;
}

void w_strarray_free(char** array)
{
    if (array == nullptr)
    {
        return;
    }
    // Stops at the first null, so the array must be null-terminated and each item a heap string of
    // its own.
    for (char** item = array; *item; ++item)
    {
        free(*item);
    }
    free(array);
}

size_t w_strarray_size(const char* const* array)
{
    size_t count = 0;
    while (array && array[count])
    {
        ++count;
    }
    return count;
}

// An array without items gives null, not an empty string.
char* w_strarray_join(const char* const* array, char separator)
{
    if (array == nullptr || array[0] == nullptr)
    {
        return nullptr;
    }
    std::string out = array[0];
    for (size_t i = 1; array[i]; ++i)
    {
        out += separator;
        out += array[i];
    }
    return tv_dup_view(out);
}

int w_str_in_array(const char* text, const char* const* array)
{
    if (text == nullptr || array == nullptr)
    {
        return 0;
    }
    return w_strarray_contains(array, text);
}

// Unlike w_str_in_array, this does not test its arguments for null.
int w_strarray_contains(const char* const* array, const char* text)
{
    for (size_t i = 0; array[i]; ++i)
    {
        if (strcmp(array[i], text) == 0)
        {
            return 1;
        }
    }
    return 0;
}

// Returns an array even for null input, so the caller can walk and free it without a check. Each
// character of delimiters separates on its own and runs count as one: "a,,b" gives two items. A
// max of 0 or less means no limit.
char** w_string_split(const char* text, const char* delimiters, int max)
{
    char** array = emptyArray();
    if (text == nullptr || delimiters == nullptr)
    {
        return array;
    }
    size_t count = 0;
    for (const auto token : tokens(text, delimiters, max > 0 ? static_cast<size_t>(max) : 0))
    {
        array = w_strarray_append(array, tv_dup_view(token), count++);
    }
    return array;
}

// Joins every n tokens into one item and appends it to *array, keeping what is there. "a b c d e"
// split at spaces with n = 2 adds "a b" and "c d"; the incomplete last group is dropped. Without
// join, the whole delimiters text goes between the parts.
char** wstr_split(const char* text, const char* delimiters, const char* join, int n, char*** array)
{
    if (n <= 0 || text == nullptr || delimiters == nullptr)
    {
        return *array;
    }
    const std::string_view joiner = join ? join : delimiters;
    size_t count = w_strarray_size(*array);
    const auto parts = tokens(text, delimiters, 0);
    const size_t group = static_cast<size_t>(n);
    for (size_t first = 0; first + group <= parts.size(); first += group)
    {
        std::string joined(parts[first]);
        for (size_t i = 1; i < group; ++i)
        {
            joined += joiner;
            joined += parts[first + i];
        }
        *array = w_strarray_append(*array, tv_dup_view(joined), count++);
    }
    return *array;
}

// Splits at spaces outside double quotes. The input a "b c" "" gives three items: a, b c and an
// empty one. An unclosed quote runs to the end of the text.
char** w_strtok(const char* text)
{
    char** array = emptyArray();
    size_t count = 0;
    std::string word;
    // Kept apart from word, since an empty word may still be an item.
    bool inWord = false;
    bool quoted = false;
    const auto flush = [&]
    {
        if (inWord)
        {
            array = w_strarray_append(array, tv_dup_view(word), count++);
            word.clear();
            inWord = false;
        }
    };
    for (const char* p = text; p && *p; ++p)
    {
        if (*p == '"')
        {
            // Closing a quoted stretch makes a word even when it was empty.
            quoted = !quoted;
            inWord = true;
        }
        else if (*p == '\\')
        {
            // The next character is taken literally, inside quotes too, so an escaped quote or
            // space joins the word. A backslash at the end is dropped.
            if (p[1] != '\0')
            {
                word += *++p;
                inWord = true;
            }
        }
        else if (*p == ' ' && !quoted)
        {
            flush();
        }
        else
        {
            word += *p;
            inWord = true;
        }
    }
    flush();
    return array;
}

// Like strtok_r, but the delimiter is matched as a whole string. It writes terminators into the
// caller's buffer, and the results point there. With "::", the text "::a::b" gives "a", "b" and
// then null.
char* w_strtok_r_str(const char* delimiter, char** cursor)
{
    if (cursor == nullptr || *cursor == nullptr)
    {
        return nullptr;
    }
    char* rest = *cursor;
    if (delimiter == nullptr || *delimiter == '\0')
    {
        *cursor = nullptr;
        return rest;
    }
    const size_t delimLength = strlen(delimiter);
    // Skips leading and repeated delimiters, so no empty token comes from between them.
    while (strncmp(rest, delimiter, delimLength) == 0)
    {
        rest += delimLength;
    }
    char* next = strstr(rest, delimiter);
    if (next == nullptr)
    {
        *cursor = nullptr;
        // When only delimiters were left there is no token, and null is returned instead of an
        // empty string.
        return *rest ? rest : nullptr;
    }
    *next = '\0';
    *cursor = next + delimLength;
    return rest;
}

// Keeps the first occurrence of each item in order. Items are compared exactly, without trimming,
// and an empty one counts too: "a,b,a,,c," becomes "a,b,,c".
char* w_csv_dedup(const char* csv)
{
    if (csv == nullptr)
    {
        return nullptr;
    }
    std::vector<std::string_view> kept;
    std::string_view rest(csv);
    for (;;)
    {
        const size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        bool seen = false;
        for (const auto k : kept)
        {
            seen = seen || k == item;
        }
        if (!seen)
        {
            kept.push_back(item);
        }
        if (comma == std::string_view::npos)
        {
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    std::string out;
    for (size_t i = 0; i < kept.size(); ++i)
    {
        out += i ? "," : "";
        out += kept[i];
    }
    return tv_dup_view(out);
}

// Overwrites the commas in csv with terminators, so the caller's text is cut up afterwards. Empty
// items are skipped, and a null csv gives an empty array. The caller owns the printed text in
// *output.
void w_csv_to_json_array(char* csv, char** output)
{
    cJSON* array = TV_CHECKED(cJSON_CreateArray());
    char* item = csv;
    while (item)
    {
        char* comma = strchr(item, ',');
        if (comma)
        {
            *comma = '\0';
        }
        if (*item)
        {
            cJSON_AddItemToArray(array, TV_CHECKED(cJSON_CreateString(item)));
        }
        item = comma ? comma + 1 : nullptr;
    }
    *output = TV_CHECKED(cJSON_Print(array));
    cJSON_Delete(array);
}

int tv_snprintf(char* buffer, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = vsnprintf(buffer, size, format, args);
    va_end(args);
    // The negative case is tested first, as the cast would turn it into a huge number. On a cut
    // the result is the length the full text needs, so it can be size or more and must not be used
    // unchecked as an index.
    if (result < 0 || static_cast<size_t>(result) >= size)
    {
        mwarn("String may be truncated because it is too long.");
    }
    return result;
}
