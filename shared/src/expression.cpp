// Typed match expressions (OS regex, the daemons' dialect, plain matcher, address
// networks, literal strings), for callers that match texts against configured patterns.
#include <shared/expression.h>

// PCRE2 needs the code unit width before its header is read; with 8, plain names such as
// pcre2_match stand for the 8-bit functions, which work on char texts.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <shared/ip_op.h>
#include <shared/tv_match.h>

#include "alloc_fatal.h"

namespace
{
// Storage comes from calloc, so free can release it and its pointer fields start out null. The
// free paths lean on that: a record that was never compiled or filled holds nothing to release.
template<typename T>
T* zeroed()
{
    return TV_CHECKED(static_cast<T*>(calloc(1, sizeof(T))));
}

// Runs the kind-0 matcher with a record that is emptied afterwards when the caller gave none.
bool matchTvRegex(TVRegex* regex, const char* text, const char** end, TVRegex_Matching* match)
{
    TVRegex_Matching temporary {};
    const char* result = TVRegex_Execute_ex(text, regex, match != nullptr ? match : &temporary);
    if (match == nullptr)
    {
        TVRegex_FreeMatching(&temporary);
    }
    // end is written only on a match; after a failed one the caller's pointer keeps its old value.
    if (result != nullptr && end != nullptr)
    {
        *end = result;
    }
    return result != nullptr;
}

bool matchPcre2(const w_pcre2_code_t* pcre, const char* text, const char** end, TVRegex_Matching* match)
{
    if (pcre->code == nullptr)
    {
        return false;
    }
    // Sized from the pattern, the offsets have room for every group, so pcre2_match does not
    // return 0 here, its answer for a block that is too small.
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(pcre->code, nullptr);
    if (data == nullptr)
    {
        return false;
    }
    const int count = pcre2_match(pcre->code, reinterpret_cast<PCRE2_SPTR>(text), PCRE2_ZERO_TERMINATED, 0, 0, data,
                                  nullptr);
    // A negative count stands for "no match" as well as for a matching error; callers see false
    // for both.
    if (count >= 0)
    {
        if (end != nullptr)
        {
            // The second offset lies just past the match, while end is set to its last character:
            // "bcd" found in "abcde" has stop 4, so end is text + 3. An empty match at the start
            // has stop 0, and the test keeps end from pointing before the text.
            const PCRE2_SIZE stop = pcre2_get_ovector_pointer(data)[1];
            *end = text + (stop > 0 ? stop - 1 : 0);
        }
        if (match != nullptr)
        {
            w_expression_PCRE2_fill_regex_match(count, text, data, match);
        }
    }
    pcre2_match_data_free(data);
    return count >= 0;
}

// The two members go first, since they cannot be read once the record itself is freed.
void freeAddress(tv_ip_t* address)
{
    free(address->ip);
    free(address->network);
    free(address);
}

// Releases what the value owns according to its type, then the value itself. A literal string owns
// nothing further, so it needs only the last free.
void freeValue(int type, void* value)
{
    switch (type)
    {
        case EXP_TYPE_OSIP_ARRAY:
            // The list ends with a null pointer, as w_expression_add_osip builds it. A list that
            // never got an address is null and skips the loop.
            for (auto** item = static_cast<tv_ip_t**>(value); item != nullptr && *item != nullptr; ++item)
            {
                freeAddress(*item);
            }
            break;
        case EXP_TYPE_TVREGEX:
            TVRegex_FreePattern(static_cast<TVRegex*>(value));
            break;
        case EXP_TYPE_TVMATCH:
            TVMatch_FreePattern(static_cast<TVMatch*>(value));
            break;
        case EXP_TYPE_PCRE2:
            if (auto* pcre = static_cast<w_pcre2_code_t*>(value); pcre != nullptr)
            {
                pcre2_code_free(pcre->code);
                free(pcre->raw_pattern);
            }
            break;
        default:
            break;
    }
    free(value);
}
} // namespace

// Literal strings and address lists start with a null value, which w_expression_compile and
// w_expression_add_osip fill in later. Whatever *expression pointed to before is overwritten, not
// freed.
void w_calloc_expression_t(w_expression_t** expression, int type)
{
    *expression = zeroed<w_expression_t>();
    (*expression)->type = type;
    switch (type)
    {
        case EXP_TYPE_TVREGEX: (*expression)->value = zeroed<TVRegex>(); break;
        case EXP_TYPE_TVMATCH: (*expression)->value = zeroed<TVMatch>(); break;
        case EXP_TYPE_PCRE2: (*expression)->value = zeroed<w_pcre2_code_t>(); break;
        default: break;
    }
}

// Returns whether the expression is ready to match. An address list has nothing to compile, since
// its entries arrive through w_expression_add_osip.
bool w_expression_compile(w_expression_t* expression, const char* pattern, int flags)
{
    if (expression == nullptr)
    {
        return false;
    }
    switch (expression->type)
    {
        case EXP_TYPE_TVREGEX:
            return TVRegex_Compile(pattern, static_cast<TVRegex*>(expression->value), flags) != 0;
        case EXP_TYPE_TVMATCH:
            return TVMatch_Compile(pattern, static_cast<TVMatch*>(expression->value), flags) != 0;
        case EXP_TYPE_STRING:
            if (pattern == nullptr)
            {
                return false;
            }
            // Frees the text of an earlier compile. The new pattern must therefore not be the
            // pointer that w_expression_get_pattern gave for this same expression, as it would be
            // freed before being copied.
            free(expression->value);
            expression->value = tv_dup_view(pattern);
            return true;
        case EXP_TYPE_OSIP_ARRAY:
            return true;
        case EXP_TYPE_PCRE2:
        {
            auto* pcre = static_cast<w_pcre2_code_t*>(expression->value);
            if (pattern == nullptr)
            {
                return false;
            }
            free(pcre->raw_pattern);
            // The text is stored before compiling, so w_expression_get_pattern can still show a
            // pattern that PCRE2 rejected.
            pcre->raw_pattern = tv_dup_view(pattern);
            pcre2_code_free(pcre->code);
            int error = 0;
            PCRE2_SIZE offset = 0;
            // A rejected pattern leaves code null, and matchPcre2 then answers false. The error
            // and offset variables are needed because pcre2_compile writes to both.
            pcre->code =
                pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, 0, &error, &offset, nullptr);
            return pcre->code != nullptr;
        }
        default:
            return false;
    }
}

// Only the OS regex and PCRE2 kinds use end and match; the others leave them untouched. A literal
// must equal the whole text: "ab" does not match "abc".
bool w_expression_match(w_expression_t* expression, const char* text, const char** end, TVRegex_Matching* match)
{
    if (expression == nullptr || text == nullptr || expression->value == nullptr)
    {
        return false; // an address list without addresses matches nothing as well
    }
    switch (expression->type)
    {
        case EXP_TYPE_TVREGEX:
            return matchTvRegex(static_cast<TVRegex*>(expression->value), text, end, match);
        case EXP_TYPE_TVMATCH:
            return TVMatch_Execute(text, strlen(text), static_cast<TVMatch*>(expression->value)) != 0;
        case EXP_TYPE_STRING:
            return strcmp(static_cast<const char*>(expression->value), text) == 0;
        case EXP_TYPE_OSIP_ARRAY:
            return TV_IPFoundList(text, static_cast<tv_ip_t* const*>(expression->value)) != 0;
        case EXP_TYPE_PCRE2:
            return matchPcre2(static_cast<const w_pcre2_code_t*>(expression->value), text, end, match);
        default:
            return false;
    }
}

// Appends one address and returns 1, creating the expression if there is none. An invalid address
// returns 0 and frees the whole expression, earlier addresses included, leaving *expression null.
int w_expression_add_osip(w_expression_t** expression, const char* address)
{
    if (*expression == nullptr)
    {
        w_calloc_expression_t(expression, EXP_TYPE_OSIP_ARRAY);
    }
    auto* record = zeroed<tv_ip_t>();
    if (TV_IsValidIP(address, record) == 0)
    {
        freeAddress(record);
        w_free_expression_t(expression);
        return 0;
    }
    auto** list = static_cast<tv_ip_t**>((*expression)->value);
    size_t count = 0;
    while (list != nullptr && list[count] != nullptr)
    {
        ++count;
    }
    // Two slots beyond the current count: one for the new record, one for the closing null. With 2
    // addresses stored, 4 slots are made, the record goes to index 2 and the null to index 3.
    list = TV_CHECKED(static_cast<tv_ip_t**>(realloc(list, (count + 2) * sizeof(tv_ip_t*))));
    list[count] = record;
    list[count + 1] = nullptr;
    (*expression)->value = list;
    return 1;
}

// Replaces the groups in match by copies taken from text. PCRE2's count is the highest group that
// took part plus one, so count 3 stores groups 1 and 2 and leaves a null in the third slot. With
// count 1 there are no groups and match stays as it was.
void w_expression_PCRE2_fill_regex_match(int count, const char* text, pcre2_real_match_data_8* data,
                                         TVRegex_Matching* match)
{
    if (count <= 1 || text == nullptr || data == nullptr || match == nullptr)
    {
        return;
    }
    if (match->sub_strings != nullptr)
    {
        // The old texts must be freed before the memset below wipes the pointers to them.
        for (char** s = match->sub_strings; *s != nullptr; ++s)
        {
            free(*s);
        }
    }
    const size_t bytes = static_cast<size_t>(count) * sizeof(char*);
    match->sub_strings = TV_CHECKED(static_cast<char**>(realloc(match->sub_strings, bytes)));
    memset(match->sub_strings, 0, bytes);
    // The size is kept in bytes, not in entries.
    match->d_size.sub_strings_size = bytes;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    for (int i = 0; i < count - 1; ++i)
    {
        // Pair 0 is the whole match, so group 1 (i = 0) is read from offsets 2 and 3.
        const PCRE2_SIZE start = ovector[2 * (i + 1)];
        const PCRE2_SIZE stop = ovector[2 * (i + 1) + 1];
        // A group that took no part has no offsets: an empty text.
        const size_t length = start == PCRE2_UNSET || stop < start ? 0 : stop - start;
        // For a group that took no part, start is PCRE2_UNSET, a huge value that must not be added
        // to text.
        match->sub_strings[i] = tv_dup_view({length == 0 ? text : text + start, length});
    }
}

// The text still belongs to the expression: callers must not free it, and it lasts only until the
// next compile or free. Address lists have no pattern text and give null.
const char* w_expression_get_pattern(const w_expression_t* expression)
{
    if (expression == nullptr || expression->value == nullptr)
    {
        return nullptr;
    }
    switch (expression->type)
    {
        case EXP_TYPE_TVREGEX: return static_cast<const TVRegex*>(expression->value)->raw;
        case EXP_TYPE_TVMATCH: return static_cast<const TVMatch*>(expression->value)->raw;
        case EXP_TYPE_STRING: return static_cast<const char*>(expression->value);
        case EXP_TYPE_PCRE2: return static_cast<const w_pcre2_code_t*>(expression->value)->raw_pattern;
        default: return nullptr;
    }
}

const char* w_expression_type_name(const int* type)
{
    if (type == nullptr)
    {
        return nullptr;
    }
    switch (*type)
    {
        case EXP_TYPE_TVREGEX: return "tvregex";
        case EXP_TYPE_TVMATCH: return "tvmatch";
        case EXP_TYPE_STRING: return "string";
        case EXP_TYPE_PCRE2: return "pcre2";
        default: return nullptr;
    }
}

void w_free_expression(w_expression_t* expression)
{
    if (expression == nullptr)
    {
        return;
    }
    freeValue(expression->type, expression->value);
    free(expression);
}

void w_free_expression_t(w_expression_t** expression)
{
    if (expression == nullptr)
    {
        return;
    }
    w_free_expression(*expression);
    *expression = nullptr;
}

// Frees the record only for the three pattern kinds; for other types it is left to the caller.
void w_free_expression_match(const int* type, TVRegex_Matching** match)
{
    if (type == nullptr || match == nullptr || *match == nullptr)
    {
        return;
    }
    if (*type == EXP_TYPE_TVREGEX || *type == EXP_TYPE_TVMATCH || *type == EXP_TYPE_PCRE2)
    {
        TVRegex_FreeMatching(*match);
        free(*match);
        *match = nullptr;
    }
}
