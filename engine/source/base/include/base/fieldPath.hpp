// A JSON pointer parsed once for the writer, split into its tokens where it can be.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <rapidjson/pointer.h>

namespace json
{
class PathWriter;
namespace pathwriter
{
class Tokens;
} // namespace pathwriter

// A JSON pointer checked once, for the same write into many documents.
// One in the plain form is split into tokens here (inline, up to
// maxTokens without escapes; else read from its text at each walk) and
// walked without allocating; any other is handed to the json::Json
// operation of the same role, which reads (or reports) it.
class FieldPath
{
public:
    static constexpr size_t maxTokens = 8;

    explicit FieldPath(std::string text);
    const std::string& text() const { return m_text; }

private:
    friend class PathWriter;
    friend class pathwriter::Tokens;
    struct Token
    {
        uint32_t begin;
        uint32_t length;
        rapidjson::SizeType index;
        // A name the library keeps inside the value: its value's two words,
        // and the bits of them that tell it (its bytes, length and flags).
        // mask[1] is zero for a name longer than the library keeps there.
        uint64_t image[2];
        uint64_t mask[2];
    };

    std::string m_text;
    bool m_plain;
    // The fragment form, walked by the writer too.
    std::optional<rapidjson::Pointer> m_fragment;
    bool m_split {false};
    // Split into names only (no index, no "-"): every level is a member found or added.
    bool m_names {false};
    uint8_t m_count {0};
    std::array<Token, maxTokens> m_tokens {};
};
} // namespace json
