// The syntax primitives and combinators as value types, so parsers of fixed syntax
// (numbers, addresses) inline into one function.
#pragma once
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <hlp/result.hpp>

// The syntax primitives and combinators as plain value types. The public
// std::function forms are these over syntax::Parser; a kind whose syntax is
// fixed at compile time composes them directly so the whole syntax inlines
// into one function (numbers and addresses run on most events).
namespace hlp::syntax::fixed
{
// The syntax phase's result (the public forms' own), named here so this header needs
// none of them.
using Result = abs::Result<std::string_view>;

inline Result succeed(std::string_view input, std::size_t consumed)
{
    return abs::makeSuccess<std::string_view>({}, input.substr(consumed), false);
}

inline Result fail(std::string_view input)
{
    return abs::makeFailure<std::string_view>(input);
}

// "C" locale classes, without the locale lookup of <cctype>.
inline bool isDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

inline bool isAlpha(unsigned char c)
{
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

inline bool isHexDigit(unsigned char c)
{
    return isDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}

// Whether the n bytes at a and at b are the same, for n of 1 to 16: two loads
// of each, overlapping where n is no power of two, none past the n bytes. Out
// of line, so that a literal's first byte stays a test where it is matched.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
inline bool sameShortBytes(const char* a, const char* b, std::size_t n)
{
    const auto same = [a, b, n](auto word)
    {
        decltype(word) x;
        decltype(word) y;
        std::memcpy(&x, a, sizeof(word));
        std::memcpy(&y, b, sizeof(word));
        if (x != y)
        {
            return false;
        }
        std::memcpy(&x, a + n - sizeof(word), sizeof(word));
        std::memcpy(&y, b + n - sizeof(word), sizeof(word));
        return x == y;
    };
    if (n >= sizeof(std::uint64_t))
    {
        return same(std::uint64_t {});
    }
    if (n >= sizeof(std::uint32_t))
    {
        return same(std::uint32_t {});
    }
    if (n >= sizeof(std::uint16_t))
    {
        return same(std::uint16_t {});
    }
    return *a == *b;
}

// The text itself, byte for byte; never matches an empty input.
class Literal
{
public:
    explicit Literal(std::string literalText)
        : text(std::move(literalText))
    {
        if (text.size() <= sizeof(m_word))
        {
            unsigned char counted[sizeof(m_mask)] = {};
            std::memset(counted, 0xff, text.size());
            std::memcpy(&m_word, text.data(), text.size());
            std::memcpy(&m_mask, counted, sizeof(m_mask));
        }
    }

    // Where an input has a word's bytes, a text of up to a word is told apart in the word's
    // bytes, in line. Else the first byte before any other: most texts an alternative tries
    // differ there. The short rest without a call: most literals are words.
    bool matches(std::string_view input) const
    {
        constexpr std::size_t SHORT = 17;
        if (input.size() >= sizeof(m_word) && text.size() <= sizeof(m_word))
        {
            std::uint64_t word = 0;
            std::memcpy(&word, input.data(), sizeof(word));
            return ((word ^ m_word) & m_mask) == 0;
        }
        return !input.empty() && input.size() >= text.size()
               && (text.empty()
                   || (input.front() == text.front()
                       && (text.size() == 1
                           || (text.size() <= SHORT
                                   ? sameShortBytes(input.data() + 1, text.data() + 1, text.size() - 1)
                                   : std::memcmp(input.data() + 1, text.data() + 1, text.size() - 1) == 0))));
    }

    Result operator()(std::string_view input) const
    {
        return matches(input) ? succeed(input, text.size()) : fail(input);
    }

    const std::string text;

private:
    // The text's bytes as the first bytes of an input word compare, and which of them count.
    std::uint64_t m_word = 0;
    std::uint64_t m_mask = 0;
};

// Where a syntax ended on success, or where it failed: a scan's answer, with no result to build.
struct Scanned
{
    constexpr Scanned(bool scannedOk, std::size_t scannedAt, std::uint8_t found = 0) noexcept
        : ok(scannedOk)
        , read(found)
        , at(scannedAt)
    {
    }

    bool ok;
    // What the scan found out of the text for its semantic parser, in its
    // token's word; 0 for nothing. A byte beside ok, so that the answer fits two registers.
    std::uint8_t read;
    std::size_t at;
};

inline Result resultOf(std::string_view input, Scanned scanned)
{
    return scanned.ok ? succeed(input, scanned.at) : abs::makeFailure<std::string_view>(input.substr(scanned.at));
}

// Where byte first is in input, as find() answers: the first word looked at in
// line (most fields end within it), the rest by memchr.
inline std::size_t findByte(std::string_view input, char byte) noexcept
{
    constexpr std::uint64_t ONES = 0x0101010101010101ULL;
    constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
    std::size_t at = 0;
    if (input.size() >= sizeof(ONES))
    {
        std::uint64_t word = 0;
        std::memcpy(&word, input.data(), sizeof(word));
        word ^= ONES * static_cast<unsigned char>(byte);
        // The lowest byte flagged is the first that is zero: a borrow flags only bytes above one.
        if (const std::uint64_t zero = (word - ONES) & ~word & HIGHS; zero != 0)
        {
            static_assert(std::endian::native == std::endian::little, "the first byte is the lowest");
            return static_cast<std::size_t>(std::countr_zero(zero)) / 8;
        }
        at = sizeof(ONES);
    }
    // An empty view may have no bytes at all behind it.
    if (at == input.size())
    {
        return std::string_view::npos;
    }
    const auto* hit = static_cast<const char*>(std::memchr(input.data() + at, byte, input.size() - at));
    return hit == nullptr ? std::string_view::npos : static_cast<std::size_t>(hit - input.data());
}

// Where text first occurs in input, as find() answers: the bytes after a
// candidate's first compared without a call where the text is short.
inline std::size_t findText(std::string_view input, std::string_view text) noexcept
{
    constexpr std::size_t SHORT = 17;
    if (text.empty() || input.size() < text.size())
    {
        return text.empty() ? 0 : std::string_view::npos;
    }
    const char* at = input.data();
    const char* const last = input.data() + (input.size() - text.size());
    while (at <= last)
    {
        const auto found = findByte({at, static_cast<std::size_t>(last - at) + 1}, text.front());
        if (found == std::string_view::npos)
        {
            break;
        }
        const char* const hit = at + found;
        if (text.size() == 1
            || (text.size() <= SHORT ? sameShortBytes(hit + 1, text.data() + 1, text.size() - 1)
                                     : std::memcmp(hit + 1, text.data() + 1, text.size() - 1) == 0))
        {
            return static_cast<std::size_t>(hit - input.data());
        }
        at = hit + 1;
    }
    return std::string_view::npos;
}

// Up to the first stop, which must not be at the start; a stop is a character or a text.
template<typename Stop>
struct ToStop
{
    Stop stop;

    // In line in a sequence, which runs it on most fields.
    [[gnu::always_inline]] Scanned scan(std::string_view input) const
    {
        std::size_t pos = 0;
        if constexpr (std::is_same_v<Stop, std::string>)
        {
            pos = findText(input, stop);
        }
        else
        {
            pos = findByte(input, stop);
        }
        const bool found = pos != std::string_view::npos && pos != 0;
        return {found, found ? pos : 0};
    }

    Result operator()(std::string_view input) const { return resultOf(input, scan(input)); }
};

// All of a non-empty input.
struct ToEnd
{
    static Scanned scan(std::string_view input) { return {!input.empty(), input.size()}; }

    Result operator()(std::string_view input) const { return resultOf(input, scan(input)); }
};

// Nothing left: the end of the input, which every pattern ends with.
struct AtEnd
{
    static Scanned scan(std::string_view input) { return {input.empty(), 0}; }

    Result operator()(std::string_view input) const { return resultOf(input, scan(input)); }
};

// A syntax fixed at compile time written out as one function (numbers, addresses).
struct Scanner
{
    Scanned (*scan)(std::string_view input);

    Result operator()(std::string_view input) const { return resultOf(input, scan(input)); }
};

// One character accepted by the predicate.
template<typename Predicate>
struct OneChar
{
    Predicate accepts;
    Result operator()(std::string_view input) const
    {
        if (!input.empty() && accepts(static_cast<unsigned char>(input.front())))
        {
            return succeed(input, 1);
        }
        return fail(input);
    }
};

template<typename Predicate>
OneChar<Predicate> oneChar(Predicate predicate)
{
    return {std::move(predicate)};
}

inline auto digit()
{
    return oneChar([](unsigned char c) { return isDigit(c); });
}

inline auto hex()
{
    return oneChar([](unsigned char c) { return isHexDigit(c); });
}

inline auto char_(char expected)
{
    return oneChar([expected](unsigned char c) { return c == static_cast<unsigned char>(expected); });
}

template<typename A, typename B>
struct Alt
{
    A a;
    B b;
    Result operator()(std::string_view input) const
    {
        if (auto first = a(input); first.success)
        {
            return first;
        }
        if (auto second = b(input); second.success)
        {
            return second;
        }
        return fail(input);
    }
};

template<typename A, typename B>
struct Seq
{
    A a;
    B b;
    Result operator()(std::string_view input) const
    {
        auto first = a(input);
        if (!first.success)
        {
            return first;
        }
        auto second = b(first.remaining);
        if (!second.success)
        {
            return second;
        }
        return abs::makeSuccess<std::string_view>({}, second.remaining, false);
    }
};

template<typename P>
struct Opt
{
    P p;
    Result operator()(std::string_view input) const
    {
        if (auto result = p(input); result.success)
        {
            return result;
        }
        return succeed(input, 0);
    }
};

template<typename P>
struct Times
{
    P p;
    std::size_t min;
    std::size_t max;
    Result operator()(std::string_view input) const
    {
        auto rest = input;
        std::size_t count = 0;
        while (max == 0 || count < max)
        {
            auto result = p(rest);
            if (!result.success)
            {
                break;
            }
            ++count;
            if (result.remaining.size() == rest.size())
            {
                // A match of nothing would repeat forever at the same place:
                // it stands for as many repetitions as are allowed.
                count = std::max(count, min);
                break;
            }
            rest = result.remaining;
        }
        if (count < min)
        {
            return fail(input);
        }
        return abs::makeSuccess<std::string_view>({}, rest, false);
    }
};

template<typename A, typename B>
Alt<A, B> alt(A a, B b)
{
    return {std::move(a), std::move(b)};
}

template<typename A, typename B, typename... Rest>
auto seq(A a, B b, Rest... rest)
{
    if constexpr (sizeof...(Rest) == 0)
    {
        return Seq<A, B> {std::move(a), std::move(b)};
    }
    else
    {
        return seq(Seq<A, B> {std::move(a), std::move(b)}, std::move(rest)...);
    }
}

template<typename P>
Opt<P> opt(P p)
{
    return {std::move(p)};
}

template<typename P>
Times<P> times(P p, std::size_t min, std::size_t max)
{
    return {std::move(p), min, max};
}
} // namespace hlp::syntax::fixed
