// A matched text and the semantic parser that converts it, shared by the parsers and
// the runs that carry their tokens.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <base/error.hpp>
#include <hlp/mapper.hpp>
#include <hlp/result.hpp>

namespace hlp::parser
{
// The text as it is, as a string capture (referred to).
inline bool captureText(const void*, std::string_view text, std::uint64_t, json::Capture& capture, char*) noexcept
{
    capture.kind = json::Capture::Kind::STRING;
    capture.text = {text.data(), text.size()};
    return true;
}

// Converts a matched text, given the word its match packed what it read in
// (0 unless the parser packs one); the error text is empty unless withDetail is set.
// One that writes a single typed value at a path may also hold a plain
// conversion into that capture, which a run takes in line: no call through
// the std::function and no variant for each field.
class SemParser
{
public:
    using Call =
        std::function<std::variant<Mapper, base::Error>(std::string_view text, std::uint64_t read, bool withDetail)>;
    // Sets the capture's kind and value from the text and the word its match
    // packed; false when it does not convert. A text of its own is written
    // into room (Mapper::ownedTextSize bytes), which the capture then refers to.
    // Given the context the semantic parser was built with. It may throw as
    // the call may: a date reads the parser's clock and may format a long year.
    using Direct = bool (*)(
        const void* context, std::string_view text, std::uint64_t read, json::Capture& capture, char* room);

    SemParser() = default;
    template<typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, SemParser>>>
    SemParser(F&& call) // NOLINT: converts like std::function
        : m_call(std::forward<F>(call))
    {
    }
    // Converts by direct into a capture at target; call is made only for a
    // text direct refuses, and yields its error.
    SemParser(json::FieldPath target, Direct direct, Call call, const void* context = nullptr)
        : m_call(std::move(call))
        , m_target(std::make_shared<const json::FieldPath>(std::move(target)))
        , m_direct(direct)
        , m_context(context)
    {
    }

    // The capture of one with a plain conversion; false for any other, or
    // when the text does not convert.
    bool capture(std::string_view text, std::uint64_t read, json::Capture& converted, char* room) const
    {
        if (m_direct == nullptr)
        {
            return false;
        }
        converted.path = m_target.get();
        // The kind most fields have, without the call.
        if (m_direct == &captureText)
        {
            return captureText(m_context, text, read, converted, room);
        }
        return m_direct(m_context, text, read, converted, room);
    }

    const Call& call() const noexcept { return m_call; }

private:
    Call m_call;
    // Shared by the copies, whose captures refer to it.
    std::shared_ptr<const json::FieldPath> m_target;
    Direct m_direct = nullptr;
    const void* m_context = nullptr;
};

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

    // Through the call, for a token whose plain conversion refused its text
    // or that has none (an owned one never has).
    std::variant<Mapper, base::Error> convert(bool withDetail) const
    {
        const SemParser* parser = kept != nullptr ? kept : owned.get();
        if (parser == nullptr)
        {
            return Mapper();
        }
        return parser->call()(text, read, withDetail);
    }
};

// A token that refers to its semantic parser, or has none, frees nothing.
inline bool ownsNothing(const SemToken& token) noexcept
{
    return !token.owned;
}
} // namespace hlp::parser

// Most patterns keep a few fields: their tokens stay inside the result.
template<>
inline constexpr std::size_t hlp::abs::partsInPlace<hlp::parser::SemToken> = 8;
