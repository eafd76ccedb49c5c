// A matched text and the semantic parser that converts it, shared by the parsers and
// the runs that carry their tokens.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <variant>

#include <base/error.hpp>
#include <hlp/mapper.hpp>

namespace hlp::parser
{
// Converts a matched text, given the word its match packed what it read in
// (0 unless the parser packs one); the error text is empty unless withDetail is set.
using SemParser =
    std::function<std::variant<Mapper, base::Error>(std::string_view text, std::uint64_t read, bool withDetail)>;

// A matched text and its conversion: the semantic parser kept by the parser
// that matched, referred to so that a run copies nothing (it must outlive the
// token), with what the match read when that fits a word, or else one the
// token owns because it holds more of what the match read.
// A part that converts nothing (most are literals) carries neither, so making,
// moving and dropping its result costs no more than its pointers.
struct SemToken
{
    std::string_view text;
    const SemParser* kept = nullptr;
    std::uint64_t read = 0;
    std::unique_ptr<const SemParser> owned {};

    std::variant<Mapper, base::Error> convert(bool withDetail) const
    {
        if (kept != nullptr)
        {
            return (*kept)(text, read, withDetail);
        }
        if (owned)
        {
            return (*owned)(text, read, withDetail);
        }
        return Mapper();
    }
};

// A token that refers to its semantic parser, or has none, frees nothing.
inline bool ownsNothing(const SemToken& token) noexcept
{
    return !token.owned;
}
} // namespace hlp::parser
