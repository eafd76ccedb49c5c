// The plain string matcher (alternatives, anchors, no case), for the match
// expressions.
#include <shared/tv_match.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <strings.h>

namespace
{
// Compiles a pattern into parallel arrays, one entry for each alternative between bars, and runs
// them against a text. TVMatch_Compile strips the anchors and picks one of the comparison
// functions here, which share a signature so that TVMatch_Execute can call them through the table.
// The first alternative that accepts decides, and a leading "!" turns the result round. A compiled
// record is released with TVMatch_FreePattern before it is compiled again, as compiling clears the
// old pointers without freeing them.
int lower(char c)
{
    return tolower(static_cast<unsigned char>(c));
}

int always(const char*, size_t, const char*, size_t)
{
    return 1;
}

int equals(const char* pattern, size_t size, const char* text, size_t length)
{
    return length == size && strncasecmp(pattern, text, size) == 0;
}

int beginsWith(const char* pattern, size_t size, const char* text, size_t length)
{
    return length >= size && strncasecmp(pattern, text, size) == 0;
}

int endsWith(const char* pattern, size_t size, const char* text, size_t length)
{
    return length >= size && strncasecmp(pattern, text + length - size, size) == 0;
}

// Occurrence anywhere; none starts closer to the end than the pattern is long.
int contains(const char* pattern, size_t size, const char* text, size_t length)
{
    // A pattern of 3 in a text of 5 is tried at starts 0 to 2, so the inner loop stays within the
    // given length.
    for (size_t start = 0; start + size <= length && text[start] != '\0'; ++start)
    {
        size_t i = 0;
        while (i < size && text[start + i] != '\0' && lower(text[start + i]) == pattern[i])
        {
            ++i;
        }
        if (i == size)
        {
            return 1;
        }
    }
    return 0;
}

// Also handles a half-built record: the arrays are zeroed when allocated, so the walk stops at the
// first pattern not yet copied. The pointers are cleared so that a second call finds nothing to
// free.
void freeParts(TVMatch* match)
{
    if (match->patterns != nullptr)
    {
        for (size_t i = 0; match->patterns[i] != nullptr; ++i)
        {
            free(match->patterns[i]);
        }
    }
    free(match->patterns);
    free(match->sizes);
    free(match->functions);
    free(match->raw);
    match->patterns = nullptr;
    match->sizes = nullptr;
    match->functions = nullptr;
    match->raw = nullptr;
}

// Leaves patterns null, which is how TVMatch_Execute recognizes a refused record.
int refuse(TVMatch* match, unsigned int error)
{
    freeParts(match);
    match->error = error;
    return 0;
}
} // namespace

int TVMatch_Compile(const char* pattern, TVMatch* match, int flags)
{
    memset(match, 0, sizeof(*match));
    if (pattern == nullptr)
    {
        return refuse(match, TV_MATCH_PATTERN_NULL);
    }
    if (strlen(pattern) > TV_MATCH_MAXSIZE)
    {
        return refuse(match, TV_MATCH_MAXSIZE_ERR);
    }
    if ((match->raw = strdup(pattern)) == nullptr)
    {
        return refuse(match, TV_MATCH_OUTOFMEMORY);
    }
    const char* rest = pattern;
    // Only the first character negates, and it covers the whole set: "!a|b" accepts a text that
    // holds neither a nor b.
    if (*rest == '!')
    {
        match->negate = 1;
        ++rest;
    }
    // Starts with one empty alternative, so an empty pattern still compiles to one entry, which
    // accepts every text.
    std::vector<std::string> alternatives(1);
    for (const char* p = rest; *p != '\0'; ++p)
    {
        if (*p == '|')
        {
            alternatives.emplace_back();
        }
        else
        {
            alternatives.back() += (flags & TV_MATCH_CASE_SENSITIVE) ? *p : static_cast<char>(lower(*p));
        }
    }
    const size_t count = alternatives.size();
    // The extra zeroed entry is the null that ends the loops over patterns.
    match->patterns = static_cast<char**>(calloc(count + 1, sizeof(char*)));
    match->sizes = static_cast<size_t*>(calloc(count + 1, sizeof(size_t)));
    match->functions = static_cast<tv_match_fn*>(calloc(count + 1, sizeof(tv_match_fn)));
    if (match->patterns == nullptr || match->sizes == nullptr || match->functions == nullptr)
    {
        return refuse(match, TV_MATCH_OUTOFMEMORY);
    }
    for (size_t i = 0; i < count; ++i)
    {
        std::string& alt = alternatives[i];
        // Anchors belong to their own alternative: "^a|b$" gives beginsWith for "a" and endsWith
        // for "b". "^$" becomes equals with size 0 and accepts just the empty text.
        const bool begins = !alt.empty() && alt.front() == '^';
        if (begins)
        {
            alt.erase(0, 1);
        }
        const bool ends = !alt.empty() && alt.back() == '$';
        if (ends)
        {
            alt.pop_back();
        }
        if (begins && ends)
        {
            match->functions[i] = equals;
        }
        else if (begins)
        {
            match->functions[i] = beginsWith;
        }
        else if (alt.empty() && !ends)
        {
            match->functions[i] = always;
        }
        else if (ends)
        {
            match->functions[i] = endsWith;
        }
        else
        {
            match->functions[i] = contains;
        }
        match->sizes[i] = alt.size();
        if ((match->patterns[i] = strdup(alt.c_str())) == nullptr)
        {
            return refuse(match, TV_MATCH_OUTOFMEMORY);
        }
    }
    return 1;
}

int TVMatch_Execute(const char* text, size_t length, TVMatch* match)
{
    if (text == nullptr)
    {
        match->error = TV_MATCH_NO_TEXT;
        return 0;
    }
    // Comes before negation is looked at, so a refused "!" pattern gives 0 as well.
    if (match->patterns == nullptr)
    {
        return 0;
    }
    for (size_t i = 0; match->patterns[i] != nullptr; ++i)
    {
        if (match->functions[i](match->patterns[i], match->sizes[i], text, length))
        {
            return match->negate ? 0 : 1;
        }
    }
    return match->negate ? 1 : 0;
}

// Releases what the record holds; the record itself stays with the caller.
void TVMatch_FreePattern(TVMatch* match)
{
    if (match != nullptr)
    {
        freeParts(match);
    }
}
