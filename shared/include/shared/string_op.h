// The string calls of string_op.cpp, used across the library and every daemon.
#pragma once
// Heap strings, string arrays, splitting, escaping, units and the small text
// helpers of the daemons. Returned strings are malloc'd and owned by the caller;
// allocation failures end the daemon unless a function says otherwise.
#include <cstddef>
#include <cstdint>

#include <sys/types.h>

#include <shared/debug_op.h>

typedef struct cJSON cJSON;

// Heap strings and NULL-terminated string arrays.
int km_strcat(char** str, const char* text, char separator);
char* w_strcat(char* str, const char* src, size_t count);
char* w_strndup(const char* text, size_t max);
char** w_strarray_append(char** array, char* string, size_t count);
void w_strarray_free(char** array);
size_t w_strarray_size(const char* const* array);
char* w_strarray_join(const char* const* array, char separator);
int w_str_in_array(const char* text, const char* const* array);
int w_strarray_contains(const char* const* array, const char* text);
char** w_string_split(const char* text, const char* delimiters, int max);
// Appends each group of n tokens, joined by join (or delimiters), to *array; returns *array.
char** wstr_split(const char* text, const char* delimiters, const char* join, int n, char*** array);
char** w_strtok(const char* text);
char* w_strtok_r_str(const char* delimiter, char** cursor);
char* w_csv_dedup(const char* csv);
void w_csv_to_json_array(char* csv, char** output);

// Search, compare and edit.
char* wstr_replace(const char* text, const char* search, const char* replace);
char* w_remove_substr(char* text, const char* pattern);
int w_str_ends_with(const char* text, const char* suffix);
ssize_t w_str_prefix_length(const char* prefix, const char* text);
const char* w_find_prefixed_str(const char* const* array, size_t count, const char* text, size_t n);
const char* w_find_unescaped_char_esc(const char* text, char c, char escape);
const char* w_find_unescaped_char(const char* text, char c);
size_t w_find_unescaped_index(const char* text, char c);
char* w_remove_backslashes(const char* text);
char* w_trim_trailing_zeros(char* text);
char* w_tolower_str(const char* text);
int w_parse_bool_word(const char* text);

// Escaping and encoding.
char* wstr_escape_json(const char* text);
char* wstr_unescape_json(const char* text);
ssize_t w_escape_to_buffer(char* dst, size_t size, const char* src, char escape, char special);
ssize_t w_unescape_to_buffer(char* dst, size_t size, const char* src, char escape);
char* decode_hex_buffer_2_ascii_buffer(const char* hex, size_t length);
int w_bytes_to_hex(const unsigned char* bytes, size_t count, char* dst, size_t size);
void W_JSON_AddField(cJSON* root, const char* path, const char* value);
void W_JSON_DelField(cJSON* root, const char* path);
int tv_snprintf(char* buffer, size_t size, const char* format, ...) TV_PRINTF(3, 4);

// Units: seconds and bytes, -1 for an invalid text.
int64_t w_parse_duration(const char* text);
int64_t w_parse_byte_size(const char* text);
const char* w_duration_unit_name(int64_t seconds, int long_form);
int64_t w_duration_unit_value(int64_t seconds);


// Small text helpers.
// Base64 of `length` bytes (0: up to the terminator); null for null input or when memory is short.
char* encode_base64(size_t length, const char* bytes);
// Skips everything outside the alphabet; null for null or empty text or when memory is short.
char* decode_base64(const char* text);
char* searchAndReplace(const char* text, const char* pattern, const char* replacement);
char* escape_newlines(const char* text);
// Backslash before each shell-special character; null for null text or when memory is short.
char* w_escape_special_chars(const char* text);
void w_strip_trailing_crlf(char* text);
// Points into the same buffer, cut after the last non-blank.
char* w_strtrim(char* text);
char* w_strdup_without_char(const char* text, char c);
size_t w_count_char(const char* text, char c);
// Copies from src + offset into dst of `size` bytes, always terminated: 0; -1 offset at or past
// the end; -2 no source; -3 size not positive.
int w_strncpy_from_offset(char* dst, const char* src, size_t offset, int size);
// For qsort over arrays of strings.
int w_strcmp_ptrs(const void* a, const void* b);
