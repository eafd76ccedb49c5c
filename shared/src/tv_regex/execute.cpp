// Matching a compiled pattern of the daemons' dialect and capturing its groups, for
// the match expressions.
#include <shared/tv_regex.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <shared/mutex_op.h>

#include "alloc_fatal.h"
#include "regex_internal.h"

using namespace tv_regex_detail;

namespace
{
// Runs a compiled pattern over a text and copies out the groups. run takes the alternatives in
// order, matchAlternative tries the start positions, attempt walks the pattern once from each, and
// capture turns the recorded positions into strings. Results go either into the caller's
// TVRegex_Matching or into the pattern's own buffers. The latter are replaced by the next call on
// the same pattern, so callers that share a pattern and need the groups pass their own record.
unsigned char lowered(char c)
{
    return static_cast<unsigned char>(tolower(static_cast<unsigned char>(c)));
}

// Whether the element at `element` accepts the character.
bool accepts(const char* element, char c)
{
    if (*element == '\\')
    {
        return inClass(static_cast<unsigned char>(element[1]), static_cast<unsigned char>(c));
    }
    return lowered(c) == static_cast<unsigned char>(*element);
}

// One attempt at one start position, in a single pass: a repeat ends at the
// first character the next element accepts and is never resumed. Returns the
// end of the matched stretch, or null.
const char* attempt(const char* p, const char* t, int flags, const char** positions)
{
    size_t mark = 0;
    while (*p != '\0')
    {
        if (*p == kMark)
        {
            // One group directly after another ("(a)(b)") never matches.
            if (p[1] == kMark)
            {
                return nullptr;
            }
            if (positions != nullptr)
            {
                positions[mark] = t;
            }
            ++mark;
            ++p;
            continue;
        }
        if (*p == '\\')
        {
            // Reading the third byte is within the string: the code is never 0, so at worst this
            // is the terminator.
            const auto code = static_cast<unsigned char>(p[1]);
            const char repeat = p[2];
            if (repeat != '+' && repeat != '*')
            {
                if (*t == '\0' || !inClass(code, static_cast<unsigned char>(*t)))
                {
                    return nullptr;
                }
                ++t;
                p += 2;
                continue;
            }
            // "+" takes its one required character here and then shares the loop of "*".
            if (repeat == '+')
            {
                if (*t == '\0' || !inClass(code, static_cast<unsigned char>(*t)))
                {
                    return nullptr;
                }
                ++t;
            }
            // Marks consume no text, so the element that ends the repeat is the first one behind
            // them: "x" in "(\d+)x".
            const char* next = p + 3;
            while (*next == kMark)
            {
                ++next;
            }
            // Because the run stops at the first character the next element accepts, "^\w+1$"
            // fails on "a11": the run takes "a", the literal takes the first "1", and the end
            // anchor finds another one.
            while (*t != '\0' && (*next == '\0' || !accepts(next, *t)))
            {
                if (!inClass(code, static_cast<unsigned char>(*t)))
                {
                    // Last element: the run simply ends here.
                    if (*next == '\0')
                    {
                        break;
                    }
                    return nullptr;
                }
                ++t;
            }
            // Stops before any mark that follows, so a closing mark records the position where the
            // run ended.
            p += 3;
            continue;
        }
        if (*t == '\0' || lowered(*t) != static_cast<unsigned char>(*p))
        {
            return nullptr;
        }
        ++t;
        ++p;
    }
    // Without the end anchor, text left over is no obstacle to a match.
    if ((flags & TV_END_REGEX) && *t != '\0')
    {
        return nullptr;
    }
    return t;
}

const char* matchAlternative(const char* text, const char* pattern, int flags, const char** positions)
{
    const size_t length = strlen(text);
    // The position at the terminator is tried too: "\d*$" on "abc" matches only there, with an
    // empty stretch.
    const size_t last = (flags & TV_BEGIN_REGEX) ? 0 : length;
    for (size_t start = 0; start <= last; ++start)
    {
        // Positions left by a failed attempt need no clearing, because a successful one passes
        // every mark and overwrites them from slot 0.
        if (const char* end = attempt(pattern, text + start, flags, positions); end != nullptr)
        {
            return end;
        }
    }
    return nullptr;
}

// Frees the strings but keeps the array for the next match.
void freeTexts(char** texts)
{
    if (texts == nullptr)
    {
        return;
    }
    for (size_t i = 0; texts[i] != nullptr; ++i)
    {
        free(texts[i]);
        texts[i] = nullptr;
    }
}

// Copies each (opening, closing) pair; false when one ends before it starts.
bool capture(const char* const* positions, size_t marks, char** out)
{
    size_t n = 0;
    // Marks alternate between opening and closing. For "(\d+)x" on "ab12x" the attempt at offset 2
    // records offsets 2 and 4, which gives "12".
    for (size_t i = 0; i + 1 < marks; i += 2)
    {
        if (positions[i + 1] < positions[i])
        {
            freeTexts(out);
            return false;
        }
        out[n++] = tv_dup_view({positions[i], static_cast<size_t>(positions[i + 1] - positions[i])});
    }
    out[n] = nullptr;
    return true;
}

template<typename T>
void growZeroed(T*& array, size_t& sizeBytes, size_t needBytes)
{
    // Buffers grow and never shrink, so a record used with several patterns keeps the largest size
    // it needed. Only the added bytes are zeroed: growing from 16 to 40 clears bytes 16 to 39.
    if (sizeBytes >= needBytes)
    {
        return;
    }
    array = TV_CHECKED(static_cast<T*>(realloc(array, needBytes)));
    memset(reinterpret_cast<char*>(array) + sizeBytes, 0, needBytes - sizeBytes);
    sizeBytes = needBytes;
}

// The list ends at the first 0; entries in use are above 0 because each counts its end slot.
size_t countSizes(const size_t* sizes)
{
    size_t n = 0;
    while (sizes != nullptr && sizes[n] != 0)
    {
        ++n;
    }
    return n;
}

// Gives the record room for every result of this pattern.
void fitRecord(TVRegex_Matching* match, const TVRegex* reg)
{
    if (reg->positions == nullptr)
    {
        return;
    }
    growZeroed(match->sub_strings, match->d_size.sub_strings_size, reg->d_size.sub_strings_size);
    const size_t alternatives = countSizes(reg->d_size.positions_sizes);
    size_t have = countSizes(match->d_size.positions_sizes);
    if (have < alternatives)
    {
        size_t outer = match->positions != nullptr ? (have + 1) * sizeof(const char**) : 0;
        growZeroed(match->positions, outer, (alternatives + 1) * sizeof(const char**));
        size_t sizes = (have + 1) * sizeof(size_t);
        // With no array yet, the old size must be 0; otherwise the first slot would be taken as
        // already initialized and left unzeroed.
        if (match->d_size.positions_sizes == nullptr)
        {
            sizes = 0;
        }
        growZeroed(match->d_size.positions_sizes, sizes, (alternatives + 1) * sizeof(size_t));
        match->d_size.marks_size = (alternatives + 1) * sizeof(const char**);
    }
    // Entries added above are null with size 0, so the same call allocates new ones and enlarges
    // old ones.
    for (size_t i = 0; i < alternatives; ++i)
    {
        growZeroed(match->positions[i], match->d_size.positions_sizes[i], reg->d_size.positions_sizes[i]);
    }
}

const char* run(const char* text, const TVRegex* reg, char** subStrings, const char*** positions)
{
    if (text == nullptr)
    {
        return nullptr;
    }
    // Order in the pattern wins over position in the text: "b|a" on "ab" returns the end of "b".
    for (size_t i = 0; reg->patterns[i] != nullptr; ++i)
    {
        const char** slots = positions != nullptr ? positions[i] : nullptr;
        // Turns bytes back into a mark count, leaving out the end slot: 40 bytes of 8-byte
        // pointers are 4 marks.
        const size_t marks = slots != nullptr ? reg->d_size.positions_sizes[i] / sizeof(const char*) - 1 : 0;
        if (slots != nullptr)
        {
            memset(slots, 0, (marks + 1) * sizeof(const char*));
        }
        const char* end = matchAlternative(text, reg->patterns[i], reg->flags[i], slots);
        if (end == nullptr)
        {
            continue;
        }
        if (slots != nullptr && !capture(slots, marks, subStrings))
        {
            return nullptr;
        }
        return end;
    }
    return nullptr;
}
} // namespace

const char* TVRegex_Execute_ex(const char* text, TVRegex* reg, TVRegex_Matching* match)
{
    if (reg->patterns == nullptr)
    {
        return nullptr;
    }
    if (match != nullptr)
    {
        // Old texts go first, so a call that finds no match leaves none from an earlier one. The
        // record's pointers and sizes are read here, so it must be zeroed before its first use.
        freeTexts(match->sub_strings);
        fitRecord(match, reg);
        // The test is on the pattern, not the record: a reused record may still hold positions
        // from another pattern, while this one has no sizes for run to read.
        return run(text, reg, match->sub_strings, reg->positions != nullptr ? match->positions : nullptr);
    }
    // Needed only on this path, where the pattern's own buffers are written; with a caller's
    // record the pattern is just read.
    TV_MutexLock locked(&reg->lock);
    freeTexts(reg->sub_strings);
    return run(text, reg, reg->sub_strings, reg->positions);
}

const char* TVRegex_Execute(const char* text, TVRegex* reg)
{
    return TVRegex_Execute_ex(text, reg, nullptr);
}

void TVRegex_FreeMatching(TVRegex_Matching* match)
{
    if (match == nullptr)
    {
        return;
    }
    freeTexts(match->sub_strings);
    free(match->sub_strings);
    // Counted before the sizes are freed, as they are the only record of how many position arrays
    // exist.
    const size_t alternatives = countSizes(match->d_size.positions_sizes);
    for (size_t i = 0; i < alternatives; ++i)
    {
        free(match->positions[i]);
    }
    free(match->positions);
    free(match->d_size.positions_sizes);
    // Leaves the record empty and ready for another match; its own storage stays with the caller.
    memset(match, 0, sizeof(*match));
}
