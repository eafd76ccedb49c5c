// Compiling a pattern of the daemons' regular-expression dialect into its internal
// form, for the match expressions.
#include <shared/tv_regex.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_fatal.h"
#include "regex_internal.h"

using namespace tv_regex_detail;

namespace
{
// Turns a pattern into the strings, anchor flags and capture buffers that the matcher walks.
// TVRegex_Compile translates escapes and parentheses, splits the result at the bars, strips the
// anchors of each alternative and, when groups are to be returned, notes where the group marks
// lie. Failures it reports by code go through refuse, which releases both the parts and the mutex.
// A record is freed with TVRegex_FreePattern before it is compiled again, since compiling starts
// by clearing it.
template<typename T>
T* zeroed(size_t count)
{
    return TV_CHECKED(static_cast<T*>(calloc(count, sizeof(T))));
}

// Every part but the mutex.
void freeParts(TVRegex* reg)
{
    // The patterns array supplies the end marker for marks and positions too, so it has to be
    // walked before it is freed. The entries of those inner arrays point into pattern or text and
    // are not freed.
    if (reg->patterns != nullptr)
    {
        for (size_t i = 0; reg->patterns[i] != nullptr; ++i)
        {
            free(reg->patterns[i]);
            if (reg->marks != nullptr)
            {
                free(reg->marks[i]);
            }
            if (reg->positions != nullptr)
            {
                free(reg->positions[i]);
            }
        }
    }
    if (reg->sub_strings != nullptr)
    {
        for (size_t i = 0; reg->sub_strings[i] != nullptr; ++i)
        {
            free(reg->sub_strings[i]);
        }
    }
    free(reg->raw);
    free(reg->flags);
    free(reg->patterns);
    free(reg->marks);
    free(reg->positions);
    free(reg->sub_strings);
    free(reg->d_size.positions_sizes);
    // Null pointers make a repeated free harmless and let TVRegex_Execute_ex see that there is no
    // pattern.
    reg->raw = nullptr;
    reg->flags = nullptr;
    reg->patterns = nullptr;
    reg->marks = nullptr;
    reg->positions = nullptr;
    reg->sub_strings = nullptr;
    reg->d_size = {};
}

void destroyLock(TVRegex* reg)
{
    // The flag keeps the mutex from being destroyed twice when TVRegex_FreePattern follows a
    // refused compile.
    if (reg->lock_ready)
    {
        if (const int rc = pthread_mutex_destroy(&reg->lock); rc != 0)
        {
            merror("At pthread_mutex_destroy(): %s", strerror(rc));
        }
        reg->lock_ready = 0;
    }
}

int refuse(TVRegex* reg, int error)
{
    freeParts(reg);
    destroyLock(reg);
    reg->error = error;
    return 0;
}

// Escapes become class codes, both parentheses the mark, letters are lowered.
// 0, or the error code.
int translate(const char* pattern, bool keepCase, std::string& out, size_t& groups)
{
    int depth = 0;
    for (const char* p = pattern; *p != '\0'; ++p)
    {
        if (*p == '\\')
        {
            // A pattern that ends in a backslash passes the terminator here and gets 0, so the
            // skip below cannot run past the end.
            const unsigned char code = escapeCode(p[1]);
            if (code == 0)
            {
                return TV_REGEX_BADREGEX;
            }
            out += '\\';
            out += static_cast<char>(code);
            ++p;
        }
        else if (*p == '(')
        {
            // Depth stays at 0 or 1: groups do not nest.
            if (++depth > 1)
            {
                return TV_REGEX_BADPARENTHESIS;
            }
            ++groups;
            out += kMark;
        }
        else if (*p == ')')
        {
            if (--depth < 0)
            {
                return TV_REGEX_BADPARENTHESIS;
            }
            out += kMark;
        }
        else if (*p == '|' && depth > 0)
        {
            // A bar inside a group would put its two marks into different alternatives and break
            // the pairing that capture relies on.
            return TV_REGEX_BADPARENTHESIS;
        }
        else
        {
            // "+" and "*" are copied as they are; the matcher treats them as repeats only directly
            // after an escape. "(\d+)x" becomes mark, backslash, code 1, "+", mark, "x".
            out += keepCase ? *p : static_cast<char>(tolower(static_cast<unsigned char>(*p)));
        }
    }
    return depth == 0 ? 0 : TV_REGEX_BADPARENTHESIS;
}

// Splits at "|": an escaped bar is a class code, so every bar left separates.
std::vector<std::string> alternatives(const std::string& compiled)
{
    std::vector<std::string> out(1);
    for (size_t i = 0; i < compiled.size(); ++i)
    {
        if (compiled[i] == '\\' && i + 1 < compiled.size())
        {
            out.back() += compiled.substr(i, 2);
            ++i;
        }
        else if (compiled[i] == '|')
        {
            out.emplace_back();
        }
        else
        {
            out.back() += compiled[i];
        }
    }
    return out;
}

// Anchors come off the ends; an escape's code byte is never "$".
int stripAnchors(std::string& alternative)
{
    int flags = 0;
    // Works on one alternative after the split, so "^a|b$" anchors "a" at the start and "b" at the
    // end. In "(^a)" the mark comes first and "^" stays an ordinary character.
    if (!alternative.empty() && alternative.front() == '^')
    {
        flags |= TV_BEGIN_REGEX;
        alternative.erase(0, 1);
    }
    if (!alternative.empty() && alternative.back() == '$')
    {
        flags |= TV_END_REGEX;
        alternative.pop_back();
    }
    return flags;
}
} // namespace

int TVRegex_Compile(const char* pattern, TVRegex* reg, int flags)
{
    memset(reg, 0, sizeof(*reg));
    if (const int rc = pthread_mutex_init(&reg->lock, nullptr); rc != 0)
    {
        merror_exit("At pthread_mutex_init(): %s", strerror(rc));
    }
    // Set as soon as the mutex exists, so that each refusal below destroys it.
    reg->lock_ready = 1;
    if (pattern == nullptr)
    {
        return refuse(reg, TV_REGEX_PATTERN_NULL);
    }
    if (strlen(pattern) > TV_REGEX_MAXSIZE)
    {
        return refuse(reg, TV_REGEX_MAXSIZE_ERR);
    }
    if ((reg->raw = strdup(pattern)) == nullptr)
    {
        return refuse(reg, TV_REGEX_OUTOFMEMORY);
    }
    std::string compiled;
    size_t groups = 0;
    if (const int error = translate(pattern, (flags & TV_CASE_SENSITIVE) != 0, compiled, groups); error != 0)
    {
        return refuse(reg, error);
    }
    std::vector<std::string> alts = alternatives(compiled);
    const size_t count = alts.size();
    // Without capture the marks and positions stay null, and the matcher takes that as the sign to
    // record nothing.
    const bool capture = groups > 0 && (flags & TV_RETURN_SUBSTRING) != 0;
    reg->patterns = zeroed<char*>(count + 1);
    reg->flags = zeroed<int>(count + 1);
    if (capture)
    {
        reg->marks = zeroed<const char**>(count + 1);
        reg->positions = zeroed<const char**>(count + 1);
        reg->d_size.positions_sizes = zeroed<size_t>(count + 1);
        reg->d_size.marks_size = (count + 1) * sizeof(const char**);
    }
    size_t mostMarks = 0;
    for (size_t i = 0; i < count; ++i)
    {
        reg->flags[i] = stripAnchors(alts[i]);
        // The marks collected below point into this copy, so it must stay in place until the
        // record is freed.
        if ((reg->patterns[i] = strdup(alts[i].c_str())) == nullptr)
        {
            return refuse(reg, TV_REGEX_OUTOFMEMORY);
        }
        if (!capture)
        {
            continue;
        }
        std::vector<const char*> marks;
        for (const char* p = reg->patterns[i]; *p != '\0'; ++p)
        {
            // Steps over the class code, which is never 0, so the scan cannot miss the terminator.
            if (*p == '\\')
            {
                ++p;
            }
            else if (*p == kMark)
            {
                marks.push_back(p);
            }
        }
        reg->marks[i] = zeroed<const char*>(marks.size() + 1);
        std::copy(marks.begin(), marks.end(), reg->marks[i]);
        reg->positions[i] = zeroed<const char*>(marks.size() + 1);
        // A size in bytes that counts the end slot: "(a)b(c)" has 4 marks and 5 slots. It is
        // therefore never 0, the value that ends the list of sizes.
        reg->d_size.positions_sizes[i] = (marks.size() + 1) * sizeof(const char*);
        mostMarks = std::max(mostMarks, marks.size());
    }
    if (capture)
    {
        // One list serves all alternatives, so it is sized for the one with the most marks. Each
        // pair yields one text, so 4 marks fill 2 of the 5 slots and leave room for the closing
        // null.
        reg->sub_strings = zeroed<char*>(mostMarks + 1);
        reg->d_size.sub_strings_size = (mostMarks + 1) * sizeof(char*);
    }
    return 1;
}

void TVRegex_FreePattern(TVRegex* reg)
{
    if (reg == nullptr)
    {
        return;
    }
    freeParts(reg);
    destroyLock(reg);
}

int TV_Regex(const char* pattern, const char* text)
{
    TVRegex reg;
    // A refused pattern counts as no match; refuse has already released everything, so no free is
    // needed on this path.
    if (!TVRegex_Compile(pattern, &reg, 0))
    {
        return 0;
    }
    const int matched = TVRegex_Execute(text, &reg) != nullptr ? 1 : 0;
    TVRegex_FreePattern(&reg);
    return matched;
}
