// Heap strings, string arrays, splitting, escaping and units: the text helpers of
// the daemons, the configuration and the clients.
#include <shared/string_op.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <line_format/lineFormat.hpp>
#include <text/hex.hpp>

#include <cjson/cJSON.h>
#include <strings.h>

#include "alloc_fatal.h"

namespace
{
// Tokens separated by runs of delimiter characters; never empty.
std::vector<std::string_view> tokens(std::string_view text, std::string_view delimiters, size_t max)
{
    std::vector<std::string_view> out;
    size_t pos = text.find_first_not_of(delimiters);
    while (pos != std::string_view::npos && (max == 0 || out.size() < max))
    {
        const size_t end = text.find_first_of(delimiters, pos);
        out.push_back(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
        pos = end == std::string_view::npos ? end : text.find_first_not_of(delimiters, end);
    }
    return out;
}

char** emptyArray()
{
    char** array = TV_CHECKED(static_cast<char**>(calloc(1, sizeof(char*))));
    return array;
}

bool isHexDigit(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}
} // namespace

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
    char* grown = TV_CHECKED(static_cast<char*>(realloc(*str, length + sepLength + textLength + 1)));
    if (sepLength)
    {
        grown[length] = separator;
    }
    memcpy(grown + length + sepLength, text, textLength + 1);
    *str = grown;
    return 0;
}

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
    return tv_dup_view(std::string_view(text, strnlen(text, max)));
}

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

char** w_strtok(const char* text)
{
    char** array = emptyArray();
    size_t count = 0;
    std::string word;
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
    while (strncmp(rest, delimiter, delimLength) == 0)
    {
        rest += delimLength;
    }
    char* next = strstr(rest, delimiter);
    if (next == nullptr)
    {
        *cursor = nullptr;
        return *rest ? rest : nullptr;
    }
    *next = '\0';
    *cursor = next + delimLength;
    return rest;
}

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

char* wstr_replace(const char* text, const char* search, const char* replace)
{
    if (text == nullptr || search == nullptr || replace == nullptr)
    {
        return nullptr;
    }
    std::string out;
    const std::string_view whole(text);
    const size_t searchLength = strlen(search);
    if (searchLength == 0)
    {
        return tv_dup_view(whole);
    }
    size_t pos = 0;
    for (size_t found = whole.find(search); found != std::string_view::npos; found = whole.find(search, pos))
    {
        out.append(whole.substr(pos, found - pos));
        out += replace;
        pos = found + searchLength;
    }
    out.append(whole.substr(pos));
    return tv_dup_view(out);
}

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
        if (*p == escape)
        {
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

char* wstr_escape_json(const char* text)
{
    std::string out;
    base::logging::appendJsonEscaped(out, text, base::logging::OtherControls::Kept);
    return tv_dup_view(out);
}

char* wstr_unescape_json(const char* text)
{
    std::string out;
    for (const char* p = text; *p; ++p)
    {
        if (*p != '\\' || p[1] == '\0')
        {
            out += *p;
            continue;
        }
        switch (p[1])
        {
            case 'b': out += '\b'; break;
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'f': out += '\f'; break;
            case 'r': out += '\r'; break;
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            default: out += *p; out += p[1]; break;
        }
        ++p;
    }
    return tv_dup_view(out);
}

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
        if (*p == escape && p[1] != '\0')
        {
            ++p;
        }
        dst[written++] = *p;
    }
    dst[written] = '\0';
    return static_cast<ssize_t>(written);
}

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
    const size_t n = count < (size - 1) / 2 ? count : (size - 1) / 2;
    base::utils::hexInto(std::span(bytes, n), dst);
    dst[2 * n] = '\0';
    return 0;
}

void W_JSON_AddField(cJSON* root, const char* path, const char* value)
{
    if (root == nullptr || path == nullptr || value == nullptr)
    {
        return;
    }
    cJSON* object = root;
    std::string_view rest(path);
    for (size_t dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.'))
    {
        const std::string name(rest.substr(0, dot));
        cJSON* member = cJSON_GetObjectItemCaseSensitive(object, name.c_str());
        if (member == nullptr)
        {
            member = TV_CHECKED(cJSON_AddObjectToObject(object, name.c_str()));
        }
        else if (!cJSON_IsObject(member))
        {
            return;
        }
        object = member;
        rest.remove_prefix(dot + 1);
    }
    const std::string name(rest);
    if (cJSON_GetObjectItemCaseSensitive(object, name.c_str()) != nullptr)
    {
        return;
    }
    if (value[0] == '[')
    {
        const char* end = nullptr;
        cJSON* parsed = cJSON_ParseWithOpts(value, &end, 0);
        if (parsed != nullptr && end != nullptr && *end == '\0')
        {
            cJSON_AddItemToObject(object, name.c_str(), parsed);
            return;
        }
        cJSON_Delete(parsed);
    }
    cJSON_AddItemToObject(object, name.c_str(), TV_CHECKED(cJSON_CreateString(value)));
}

void W_JSON_DelField(cJSON* root, const char* path)
{
    if (root == nullptr || path == nullptr)
    {
        return;
    }
    cJSON* member = root->child;
    while (member)
    {
        cJSON* next = member->next;
        const size_t length = member->string ? strlen(member->string) : 0;
        if (length > 0 && strncasecmp(path, member->string, length) == 0)
        {
            if (path[length] == '\0')
            {
                cJSON_Delete(cJSON_DetachItemViaPointer(root, member));
            }
            else if (path[length] == '.')
            {
                if (cJSON_IsObject(member))
                {
                    W_JSON_DelField(member, path + length + 1);
                }
                else
                {
                    cJSON_Delete(cJSON_DetachItemViaPointer(root, member));
                }
            }
        }
        member = next;
    }
}

int tv_snprintf(char* buffer, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = vsnprintf(buffer, size, format, args);
    va_end(args);
    if (result < 0 || static_cast<size_t>(result) >= size)
    {
        mwarn("String may be truncated because it is too long.");
    }
    return result;
}

int64_t w_parse_duration(const char* text)
{
    errno = 0;
    char* end = nullptr;
    const long long value = strtoll(text, &end, 10);
    if (errno == ERANGE || value < 0)
    {
        return -1;
    }
    int64_t unit = 1;
    switch (*end)
    {
        case '\0':
        case 's': break;
        case 'm': unit = 60; break;
        case 'h': unit = 3600; break;
        case 'd': unit = 86400; break;
        case 'w': unit = 604800; break;
        default: return -1;
    }
    int64_t seconds = 0;
    if (__builtin_mul_overflow(static_cast<int64_t>(value), unit, &seconds))
    {
        return -1;
    }
    return seconds;
}

int64_t w_parse_byte_size(const char* text)
{
    errno = 0;
    char* end = nullptr;
    const long long value = strtoll(text, &end, 10);
    if (end == text || errno == ERANGE || value < 0)
    {
        return -1;
    }
    int64_t unit = 1;
    switch (*end)
    {
        case '\0':
        case 'B':
        case 'b': break;
        case 'K':
        case 'k': unit = 1024; break;
        case 'M':
        case 'm': unit = 1048576; break;
        case 'G':
        case 'g': unit = 1073741824; break;
        default: return -1;
    }
    int64_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<int64_t>(value), unit, &bytes))
    {
        return -1;
    }
    return bytes;
}

const char* w_duration_unit_name(int64_t seconds, int long_form)
{
    if (seconds < 0)
    {
        return "invalid";
    }
    if (seconds > 604799)
    {
        return long_form ? "week(s)" : "w";
    }
    if (seconds > 86399)
    {
        return long_form ? "day(s)" : "d";
    }
    if (seconds > 3599)
    {
        return long_form ? "hour(s)" : "h";
    }
    if (seconds < 60)
    {
        return long_form ? "second(s)" : "s";
    }
    return long_form ? "minute(s)" : "m";
}

int64_t w_duration_unit_value(int64_t seconds)
{
    if (seconds < 0)
    {
        return -1;
    }
    if (seconds > 604799)
    {
        return seconds / 604800;
    }
    if (seconds > 86399)
    {
        return seconds / 86400;
    }
    if (seconds > 3599)
    {
        return seconds / 3600;
    }
    if (seconds < 60)
    {
        return seconds;
    }
    return seconds / 60;
}

namespace
{
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kShellSpecial = "\\\"'\t;`><|#*[]{}&$!:()";

int base64Value(char c)
{
    const char* found = c ? strchr(kBase64, c) : nullptr;
    return found ? static_cast<int>(found - kBase64) : -1;
}
} // namespace

char* encode_base64(size_t length, const char* bytes)
{
    if (bytes == nullptr)
    {
        return nullptr;
    }
    if (length == 0)
    {
        length = strlen(bytes);
    }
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
        const int value = *p == '=' ? 64 : base64Value(*p);
        if (value < 0)
        {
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

char* searchAndReplace(const char* text, const char* pattern, const char* replacement)
{
    return wstr_replace(text, pattern, replacement);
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

void w_strip_trailing_crlf(char* text)
{
    size_t length = strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
    {
        text[--length] = '\0';
    }
}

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

int w_strncpy_from_offset(char* dst, const char* src, size_t offset, int size)
{
    if (dst != nullptr && size > 0)
    {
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
    const size_t count = std::min(length - offset, static_cast<size_t>(size) - 1);
    memcpy(dst, src + offset, count);
    dst[count] = '\0';
    return 0;
}

int w_strcmp_ptrs(const void* a, const void* b)
{
    return strcmp(*static_cast<const char* const*>(a), *static_cast<const char* const*>(b));
}
