// TVRegex, compiled and run in src/tv_regex/, for the library's expressions.
#pragma once
// The daemons' own regular-expression dialect: case-insensitive, one level of
// capturing groups, classes written as escapes, "+" and "*" after classes only,
// anchors per alternative, and a single pass per start position (no backtracking).
#include <cstddef>

#include <pthread.h>

#define TV_REGEX_MAXSIZE 20480

// Compile flags.
#define TV_RETURN_SUBSTRING 0x80 // keep captured texts
#define TV_CASE_SENSITIVE 0x100  // keep the pattern's letters as written

// Per-alternative flags.
#define TV_BEGIN_REGEX 0x80
#define TV_END_REGEX 0x100

// Compile error codes.
#define TV_REGEX_PATTERN_NULL 2
#define TV_REGEX_MAXSIZE_ERR 3
#define TV_REGEX_OUTOFMEMORY 4
#define TV_REGEX_BADREGEX 6
#define TV_REGEX_BADPARENTHESIS 7

// Sizes in bytes, used to size callers' match records.
typedef struct TVRegex_Sizes
{
    size_t sub_strings_size;
    size_t* positions_sizes; // per alternative
    size_t marks_size;
} TVRegex_Sizes;

typedef struct TVRegex
{
    int error;
    char* raw;
    int* flags;                  // per alternative
    char** patterns;             // compiled alternatives, null-terminated
    const char*** marks;         // per alternative, its group marks (capture only)
    pthread_mutex_t lock;        // guards sub_strings and positions below
    unsigned char lock_ready;
    char** sub_strings;          // captured texts of calls without a match record
    const char*** positions;     // per alternative, one text position per mark
    TVRegex_Sizes d_size;
} TVRegex;

// A caller's own result area, so threads can share one compiled pattern.
typedef struct TVRegex_Matching
{
    char** sub_strings;
    const char*** positions;
    TVRegex_Sizes d_size;
} TVRegex_Matching;

// 1, or 0 with `error` set and everything allocated freed.
int TVRegex_Compile(const char* pattern, TVRegex* reg, int flags);
// Non-null on a match; captured texts go to the record, or to the pattern's own area.
const char* TVRegex_Execute_ex(const char* text, TVRegex* reg, TVRegex_Matching* match);
const char* TVRegex_Execute(const char* text, TVRegex* reg);
void TVRegex_FreePattern(TVRegex* reg);
void TVRegex_FreeMatching(TVRegex_Matching* match);
// Compiles without flags, matches once, frees: 1 on a match.
int TV_Regex(const char* pattern, const char* text);
