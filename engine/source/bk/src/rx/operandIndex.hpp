// Picks the operands of an alternation whose guards may hold on an event, for dispatch.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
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
    OperandIndex(OperandIndex&&) noexcept;
    OperandIndex& operator=(OperandIndex&&) noexcept;
    ~OperandIndex();

    // Appends the operands from `from` on that may succeed, in ascending
    // order, and to `read` what the guards read of the event: where it reads
    // the same again, the candidates are the same.
    void candidates(const json::Json& event, std::vector<std::uint32_t>& out, std::string& read, std::uint32_t from = 0) const;

    // Whether the guards read the event as `read`, what candidates appended.
    bool readsAs(const json::Json& event, std::string_view read) const;

private:
    struct TextHash
    {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view> {}(text); }
    };
    using Operands = std::vector<std::uint32_t>;
    struct Expressions;

    // The contained texts that begin with one key: the operands of the one
    // that is the key itself, and the lengths of the longer ones, ascending,
    // each once; siblings that share their first bytes are told apart by the rest.
    struct Keyed
    {
        // In byText, whose elements stay where they are.
        const Operands* same {nullptr};
        std::vector<std::size_t> longer;
    };

    // The guards of one kind on one field.
    struct Field
    {
        base::TermGuard::Kind kind;
        // Of m_reads.
        std::size_t read;
        // By text.
        std::unordered_map<std::string, Operands, TextHash, std::equal_to<>> byText;
        // CONTAINS: by the first KEY_BYTES bytes of the texts, which a field
        // must hold before any of them is looked for whole.
        std::unordered_map<std::string, Keyed, TextHash, std::equal_to<>> byKey;
        // STARTS_WITH: the lengths of the texts; CONTAINS: of the keys;
        // ascending, each once.
        std::vector<std::size_t> lengths;
        // CONTAINS: the first two bytes of the longer keys, as bits, and
        // whether there are keys of one byte; where neither is met no key begins.
        std::vector<std::uint64_t> pairs;
        bool singles {false};
        // FIRST_OF: by first byte.
        std::vector<Operands> byByte;
        // AT_LEAST, AT_MOST, NUMBER_EQUALS: the bounds with their operands, by bound.
        std::vector<std::pair<double, std::uint32_t>> bounds;
        // MATCHES: the expressions, matched together.
        std::unique_ptr<Expressions> expressions;
    };
    // A field some guards read, resolved once per lookup.
    struct Read
    {
        std::string pointerText;
        rapidjson::Pointer pointer;
    };
    static constexpr std::size_t KEY_BYTES = 8;

    // Hands what a guard reads of one field to `put`, as a head and a text;
    // what put answers.
    template <typename Put>
    static bool encode(const rapidjson::Value* value, Put&& put);

    // The position of the guard's field, added when new.
    std::size_t fieldOf(const base::TermGuard& guard);
    static void add(Field& field, const base::TermGuard& guard, std::uint32_t operand);
    // CONTAINS: the keys of the texts, once all are added.
    static void keyTexts(Field& field);
    static void contained(const Field& field, std::string_view text, std::vector<std::uint32_t>& out, std::size_t from);
    static void bounded(const Field& field, double number, std::vector<std::uint32_t>& out, std::size_t from);
    static void matched(const Field& field, std::string_view text, std::vector<std::uint32_t>& out, std::size_t from);

    Operands m_always;
    std::vector<Field> m_fields;
    std::vector<Read> m_reads;
};
} // namespace bk::rx::detail
