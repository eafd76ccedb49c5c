// The combinators that build a log pattern from field parsers: sequence, choice and optional;
// and the literal every match of a sequence holds, for passing over texts without it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include <hlp/parser.hpp>

// Pattern-level combinators over field parsers.
namespace hlp::parser::combinator
{
// Runs the parsers one after the other; on success a result with no value
// whose nested holds, in order, the token of every part that converts, or the
// whole result of a part that keeps parts of its own; parts that convert
// nothing (literals, fields without a target, an absent optional part) keep
// nothing. On the first failure, that part's failed result.
Parser all(std::vector<Parser> parsers);
// The first alternative that succeeds, else a failure over the whole input
// with the trace "choice: both failed".
Parser choice(Parser first, Parser second);
// The parser's result, or success with no value consuming nothing.
Parser opt(Parser parser);

// A literal every text some parser matches holds, somewhere or at its start,
// as one scan or one comparison of a text tells; empty when nothing is known.
class HeldLiteral
{
public:
    HeldLiteral() = default;
    // Sought by a byte that few texts hold where the literal has one.
    HeldLiteral(std::string_view text, bool atStart) noexcept;

    bool empty() const noexcept { return m_text.empty(); }

    // Not empty.
    bool foundIn(std::string_view input) const noexcept
    {
        if (input.size() < m_text.size())
        {
            return false;
        }
        const char* const end = input.data() + input.size();
        if (m_atStart)
        {
            return sameAt(input.data(), end);
        }
        const char key = m_text[m_key];
        const char* at = input.data() + m_key;
        // The last place the key can be with the whole literal in the input.
        const char* const last = input.data() + (input.size() - m_text.size()) + m_key;
        while ((at = static_cast<const char*>(std::memchr(at, key, static_cast<std::size_t>(last - at) + 1)))
               != nullptr)
        {
            if (sameAt(at - m_key, end))
            {
                return true;
            }
            if (at++ == last)
            {
                return false;
            }
        }
        return false;
    }

private:
    // Most literals are a few bytes: their first word's worth told apart in one
    // load where the input has it, the rest byte by byte, without a call.
    bool sameAt(const char* from, const char* end) const noexcept
    {
        std::size_t same = 0;
        if (end - from >= static_cast<std::ptrdiff_t>(sizeof(m_word)))
        {
            std::uint64_t word = 0;
            std::memcpy(&word, from, sizeof(word));
            if (((word ^ m_word) & m_mask) != 0)
            {
                return false;
            }
            same = m_text.size() < sizeof(m_word) ? m_text.size() : sizeof(m_word);
        }
        while (same < m_text.size() && from[same] == m_text[same])
        {
            ++same;
        }
        return same == m_text.size();
    }

    std::string_view m_text;
    // The literal's first bytes, up to a word, and the mask of those in it.
    std::uint64_t m_word = 0;
    std::uint64_t m_mask = 0;
    bool m_atStart = false;
    // Where in the literal the byte the scan looks for is.
    std::size_t m_key = 0;
};

// Of a sequence that all() built, the literal it begins with, held at the
// start of every text it matches; else the longest of its literals, held
// somewhere (those of its optional and alternative parts are not held by
// every match). Empty for any other parser.
// A view into the parser's own parts: used while the parser lives.
HeldLiteral heldLiteral(const Parser& parser);
} // namespace hlp::parser::combinator
