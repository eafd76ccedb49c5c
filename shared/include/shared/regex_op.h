// The POSIX regex calls of regex_op.cpp, used by agent_op.cpp and version_op.cpp.
#pragma once
// POSIX extended regular expressions of the system library, and the body of a
// regexp(pattern, text) SQL function.
#include <cstddef>

#include <regex.h>

typedef struct sqlite3_context sqlite3_context;
typedef struct sqlite3_value sqlite3_value;

// 1 when the pattern matches somewhere in the text; 0 otherwise or for null arguments.
int TV_PRegex(const char* text, const char* pattern);
// As regexec with the slots; 0 for null arguments or a pattern that does not compile.
int w_regexec(const char* pattern, const char* text, size_t nmatch, regmatch_t* pmatch);
void w_sql_regex(sqlite3_context* context, int argc, sqlite3_value** argv);
