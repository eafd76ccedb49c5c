#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <base/expression.hpp>
#include <base/json.hpp>

namespace bk::rx::detail
{
// Which operands of an alternation may succeed on an event, read from the
// guards of the terms each one begins with: an operand none of whose guards
// holds fails without changing anything, so it need not run. An operand
// without guards may succeed on any event.
class OperandIndex
{
public:
    // guards[i]: the guards of operand i, one of which must hold for it to
    // succeed; empty when nothing is known.
    explicit OperandIndex(const std::vector<std::vector<const base::TermGuard*>>& guards);

    // Appends the operands from `from` on that may succeed, in ascending order.
    void candidates(const json::Json& event, std::vector<std::uint32_t>& out, std::uint32_t from = 0) const;

private:
    struct TextHash
    {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view> {}(text); }
    };
    using Operands = std::vector<std::uint32_t>;

    // The guards of one kind on one field.
    struct Field
    {
        base::TermGuard::Kind kind;
        std::string pointerText;
        rapidjson::Pointer pointer;
        std::unordered_map<std::string, Operands, TextHash, std::equal_to<>> byText;
        // STARTS_WITH: the lengths of the texts, ascending, each once.
        std::vector<std::size_t> lengths;
    };

    // The position of the guard's field, added when new.
    std::size_t fieldOf(const base::TermGuard& guard);

    Operands m_always;
    std::vector<Field> m_fields;
};
} // namespace bk::rx::detail
