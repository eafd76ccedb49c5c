// The match expressions of expression.cpp, over TVMatch, TVRegex and PCRE2.
#pragma once
// Typed match expressions: one record holds a pattern of one of the kinds
// below, with one call each to create, compile, match and free it.
#include <cstddef>

#include <shared/tv_regex.h>

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;

typedef enum w_exp_type_t
{
    EXP_TYPE_TVREGEX = 0,
    EXP_TYPE_TVMATCH = 1,
    EXP_TYPE_STRING = 2,
    EXP_TYPE_OSIP_ARRAY = 3,
    EXP_TYPE_PCRE2 = 4,
} w_exp_type_t;

typedef struct w_pcre2_code_t
{
    pcre2_real_code_8* code; // null when the pattern did not compile
    char* raw_pattern;
} w_pcre2_code_t;

typedef struct w_expression_t
{
    int type;    // w_exp_type_t
    void* value; // TVRegex, TVMatch, the literal, tv_ip_t list or w_pcre2_code_t
} w_expression_t;

void w_calloc_expression_t(w_expression_t** expression, int type);
bool w_expression_compile(w_expression_t* expression, const char* pattern, int flags);
// Appends an address to an address list (created when null); 0 after freeing
// the whole expression when the address is not valid.
int w_expression_add_osip(w_expression_t** expression, const char* address);
// True on a match; `end` (when given) and the record's captured texts as each kind sets them.
bool w_expression_match(w_expression_t* expression, const char* text, const char** end,
                        TVRegex_Matching* match);
void w_expression_PCRE2_fill_regex_match(int count, const char* text, pcre2_real_match_data_8* data,
                                         TVRegex_Matching* match);
const char* w_expression_get_pattern(const w_expression_t* expression);
const char* w_expression_type_name(const int* type);
void w_free_expression_t(w_expression_t** expression);
void w_free_expression(w_expression_t* expression);
// Frees the record and its contents for the kinds that fill one.
void w_free_expression_match(const int* type, TVRegex_Matching** match);
