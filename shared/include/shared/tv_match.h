// TVMatch of tv_match.cpp, one kind of the library's match expressions.
#pragma once
// Plain string matcher: alternatives separated by "|", each optionally
// anchored with "^" and "$", compared without regard to case; a leading "!"
// inverts the result.
#include <cstddef>

#define TV_MATCH_MAXSIZE 20480

#define TV_MATCH_PATTERN_NULL 2
#define TV_MATCH_MAXSIZE_ERR 3
#define TV_MATCH_OUTOFMEMORY 4
#define TV_MATCH_NO_TEXT 5

// Compile flag: keep the alternatives' letters as written.
#define TV_MATCH_CASE_SENSITIVE 0x100

typedef int (*tv_match_fn)(const char* pattern, size_t pattern_size, const char* text, size_t text_size);

typedef struct TVMatch
{
    short negate;
    char* raw;          // as given, with its "!"
    unsigned int error;
    size_t* sizes;      // per alternative, without its anchors
    char** patterns;    // null-terminated
    tv_match_fn* functions;
} TVMatch;

// 1, or 0 with `error` set and the structure freed.
int TVMatch_Compile(const char* pattern, TVMatch* match, int flags);
// 1 on a match (inverted by negate), 0 otherwise.
int TVMatch_Execute(const char* text, size_t length, TVMatch* match);
void TVMatch_FreePattern(TVMatch* match);
