// The operand index: per-field sets of the guards' texts and expressions, and number
// ranges, giving an alternation's candidate operands for an event.
#include "rx/operandIndex.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <iterator>

#include <re2/re2.h>
#include <re2/set.h>

namespace bk::rx::detail
{
// The expressions of one field in one set, each matched where it would match
// alone (unanchored, quiet options, as the regex filters compile theirs).
struct OperandIndex::Expressions
{
    Expressions()
        : set(RE2::Options(RE2::Quiet), RE2::UNANCHORED)
    {
    }

    RE2::Set set;
    // By the set's index of each expression.
    std::vector<Operands> byPattern;
    // Where the set cannot answer: every operand it holds.
    Operands all;
    // Those whose expression the set refused: candidates for every text.
    Operands refused;
    bool compiled {false};
};

namespace
{
// Where lists are joined and gathered; per thread so that a run allocates
// nothing once they have grown.
thread_local std::vector<std::uint32_t> t_union;
thread_local std::vector<std::uint32_t> t_gathered;
thread_local std::vector<int> t_matched;
thread_local std::vector<const rapidjson::Value*> t_values;

// Adds a sorted list to the sorted list that begins at `from`.
void join(std::vector<std::uint32_t>& out, std::size_t from, const std::vector<std::uint32_t>& operands)
{
    if (operands.empty())
    {
        return;
    }
    if (out.size() == from)
    {
        out.insert(out.end(), operands.begin(), operands.end());
        return;
    }
    t_union.clear();
    std::set_union(out.begin() + static_cast<std::ptrdiff_t>(from),
                   out.end(),
                   operands.begin(),
                   operands.end(),
                   std::back_inserter(t_union));
    out.resize(from);
    out.insert(out.end(), t_union.begin(), t_union.end());
}

// Adds t_gathered, in any order and with repeats, to the sorted list.
void joinGathered(std::vector<std::uint32_t>& out, std::size_t from)
{
    std::sort(t_gathered.begin(), t_gathered.end());
    t_gathered.erase(std::unique(t_gathered.begin(), t_gathered.end()), t_gathered.end());
    join(out, from, t_gathered);
}

bool isBound(base::TermGuard::Kind kind)
{
    using Kind = base::TermGuard::Kind;
    return kind == Kind::AT_LEAST || kind == Kind::AT_MOST || kind == Kind::NUMBER_EQUALS;
}
} // namespace

OperandIndex::OperandIndex(OperandIndex&&) noexcept = default;
OperandIndex& OperandIndex::operator=(OperandIndex&&) noexcept = default;
OperandIndex::~OperandIndex() = default;

OperandIndex::OperandIndex(const std::vector<std::vector<const base::TermGuard*>>& guards)
{
    for (std::uint32_t operand = 0; operand < guards.size(); ++operand)
    {
        const auto& own = guards[operand];
        std::vector<std::size_t> fields;
        try
        {
            for (const auto* guard : own)
            {
                fields.push_back(fieldOf(*guard));
            }
        }
        catch (const std::exception&)
        {
            // A pointer the terms themselves would refuse: nothing is known.
            fields.clear();
        }
        if (fields.empty())
        {
            m_always.push_back(operand);
            continue;
        }
        for (std::size_t i = 0; i < own.size(); ++i)
        {
            add(m_fields[fields[i]], *own[i], operand);
        }
    }
    for (auto& field : m_fields)
    {
        if (field.kind == base::TermGuard::Kind::CONTAINS)
        {
            keyTexts(field);
        }
        else
        {
            for (const auto& [text, operands] : field.byText)
            {
                field.lengths.push_back(text.size());
            }
        }
        std::sort(field.lengths.begin(), field.lengths.end());
        field.lengths.erase(std::unique(field.lengths.begin(), field.lengths.end()), field.lengths.end());
        std::sort(field.bounds.begin(), field.bounds.end());
        if (field.expressions)
        {
            field.expressions->compiled = field.expressions->set.Compile();
        }
    }
}

void OperandIndex::keyTexts(Field& field)
{
    for (const auto& [text, operands] : field.byText)
    {
        const auto key = std::string_view(text).substr(0, KEY_BYTES);
        auto& keyed = field.byKey[std::string(key)];
        if (key.size() == text.size())
        {
            keyed.same = &operands;
        }
        else
        {
            keyed.longer.push_back(text.size());
        }
    }
    for (auto& [key, keyed] : field.byKey)
    {
        field.lengths.push_back(key.size());
        std::sort(keyed.longer.begin(), keyed.longer.end());
        keyed.longer.erase(std::unique(keyed.longer.begin(), keyed.longer.end()), keyed.longer.end());
    }
}

void OperandIndex::add(Field& field, const base::TermGuard& guard, std::uint32_t operand)
{
    const auto listed = [operand](Operands& list)
    {
        if (list.empty() || list.back() != operand)
        {
            list.push_back(operand);
        }
    };
    switch (guard.kind)
    {
        case base::TermGuard::Kind::EQUALS:
        case base::TermGuard::Kind::STARTS_WITH: listed(field.byText[guard.text]); break;
        case base::TermGuard::Kind::CONTAINS:
        {
            listed(field.byText[guard.text]);
            const auto key = std::string_view(guard.text).substr(0, KEY_BYTES);
            if (key.size() == 1)
            {
                field.singles = true;
                break;
            }
            field.pairs.resize(65536 / 64);
            const auto pair = static_cast<unsigned char>(key[0]) << 8 | static_cast<unsigned char>(key[1]);
            field.pairs[pair / 64] |= std::uint64_t {1} << (pair % 64);
            break;
        }
        case base::TermGuard::Kind::FIRST_OF:
            field.byByte.resize(256);
            for (const auto byte : guard.text)
            {
                listed(field.byByte[static_cast<unsigned char>(byte)]);
            }
            break;
        case base::TermGuard::Kind::MATCHES:
        {
            if (!field.expressions)
            {
                field.expressions = std::make_unique<Expressions>();
            }
            auto& expressions = *field.expressions;
            listed(expressions.all);
            // An expression the set refuses tells nothing: its operands are tried
            // whenever the field is a text.
            const auto at = expressions.set.Add(guard.text, nullptr);
            if (at < 0)
            {
                listed(expressions.refused);
                break;
            }
            expressions.byPattern.resize(static_cast<std::size_t>(at) + 1);
            listed(expressions.byPattern[static_cast<std::size_t>(at)]);
            break;
        }
        case base::TermGuard::Kind::AT_LEAST:
        case base::TermGuard::Kind::AT_MOST:
        case base::TermGuard::Kind::NUMBER_EQUALS: field.bounds.emplace_back(guard.number, operand); break;
    }
}

std::size_t OperandIndex::fieldOf(const base::TermGuard& guard)
{
    for (std::size_t i = 0; i < m_fields.size(); ++i)
    {
        if (m_fields[i].kind == guard.kind && m_reads[m_fields[i].read].pointerText == guard.pointer)
        {
            return i;
        }
    }
    std::size_t read = 0;
    while (read < m_reads.size() && m_reads[read].pointerText != guard.pointer)
    {
        ++read;
    }
    if (read == m_reads.size())
    {
        auto pointer = json::makeJsonPointer(guard.pointer.data(), guard.pointer.size());
        m_reads.push_back({guard.pointer, std::move(pointer)});
    }
    m_fields.push_back(Field {guard.kind, read, {}, {}, {}, {}, false, {}, {}, nullptr});
    return m_fields.size() - 1;
}

void OperandIndex::contained(const Field& field,
                             std::string_view text,
                             std::vector<std::uint32_t>& out,
                             std::size_t from)
{
    for (std::size_t at = 0; at < text.size(); ++at)
    {
        const auto rest = text.substr(at);
        bool pair = false;
        if (rest.size() > 1 && !field.pairs.empty())
        {
            const auto bits = static_cast<unsigned char>(rest[0]) << 8 | static_cast<unsigned char>(rest[1]);
            pair = ((field.pairs[bits / 64] >> (bits % 64)) & 1) != 0;
        }
        if (!pair && !field.singles)
        {
            continue;
        }
        for (const auto length : field.lengths)
        {
            if (length > rest.size())
            {
                break;
            }
            if (length > 1 && !pair)
            {
                break;
            }
            const auto found = field.byKey.find(rest.substr(0, length));
            if (found == field.byKey.end())
            {
                continue;
            }
            if (found->second.same != nullptr)
            {
                join(out, from, *found->second.same);
            }
            for (const auto whole : found->second.longer)
            {
                if (whole > rest.size())
                {
                    break;
                }
                if (const auto text = field.byText.find(rest.substr(0, whole)); text != field.byText.end())
                {
                    join(out, from, text->second);
                }
            }
        }
    }
}

void OperandIndex::bounded(const Field& field, double number, std::vector<std::uint32_t>& out, std::size_t from)
{
    // A NaN is ordered with no number: no comparison holds on it.
    if (std::isnan(number))
    {
        return;
    }
    using Bound = std::pair<double, std::uint32_t>;
    const auto below = [](const Bound& bound, double value) { return bound.first < value; };
    const auto above = [](double value, const Bound& bound) { return value < bound.first; };
    auto begin = field.bounds.begin();
    auto end = field.bounds.end();
    switch (field.kind)
    {
        case base::TermGuard::Kind::AT_LEAST: end = std::upper_bound(begin, end, number, above); break;
        case base::TermGuard::Kind::AT_MOST: begin = std::lower_bound(begin, end, number, below); break;
        default:
            begin = std::lower_bound(begin, end, number, below);
            end = std::upper_bound(begin, end, number, above);
            break;
    }
    if (begin == end)
    {
        return;
    }
    t_gathered.clear();
    for (auto it = begin; it != end; ++it)
    {
        t_gathered.push_back(it->second);
    }
    joinGathered(out, from);
}

void OperandIndex::matched(const Field& field, std::string_view text, std::vector<std::uint32_t>& out, std::size_t from)
{
    const auto& expressions = *field.expressions;
    if (!expressions.compiled)
    {
        join(out, from, expressions.all);
        return;
    }
    // Asked which expressions match, the set allocates room for all of them
    // and runs to the end of the text; asked whether any does, neither: most
    // texts match none.
    const re2::StringPiece input(text.data(), text.size());
    RE2::Set::ErrorInfo error {};
    t_matched.clear();
    if (!expressions.set.Match(input, nullptr, &error))
    {
        join(out, from, error.kind == RE2::Set::kNoError ? expressions.refused : expressions.all);
        return;
    }
    if (!expressions.set.Match(input, &t_matched, &error) && error.kind != RE2::Set::kNoError)
    {
        join(out, from, expressions.all);
        return;
    }
    join(out, from, expressions.refused);
    t_gathered.clear();
    for (const auto at : t_matched)
    {
        const auto& operands = expressions.byPattern[static_cast<std::size_t>(at)];
        t_gathered.insert(t_gathered.end(), operands.begin(), operands.end());
    }
    joinGathered(out, from);
}

void OperandIndex::candidates(const json::Json& event,
                              std::vector<std::uint32_t>& out,
                              std::string& read,
                              std::uint32_t first) const
{
    const auto from = out.size();
    out.insert(out.end(), m_always.begin(), m_always.end());
    t_values.clear();
    const auto append = [&read](std::string_view head, std::string_view text)
    {
        read.append(head).append(text);
        return true;
    };
    for (const auto& field : m_reads)
    {
        t_values.push_back(event.at(field.pointer));
        encode(t_values.back(), append);
    }
    for (const auto& field : m_fields)
    {
        const auto* value = t_values[field.read];
        if (value == nullptr)
        {
            continue;
        }
        if (isBound(field.kind))
        {
            if (value->IsNumber())
            {
                bounded(field, value->GetDouble(), out, from);
            }
            continue;
        }
        if (!value->IsString())
        {
            continue;
        }
        const std::string_view text(value->GetString(), value->GetStringLength());
        switch (field.kind)
        {
            case base::TermGuard::Kind::EQUALS:
                if (const auto found = field.byText.find(text); found != field.byText.end())
                {
                    join(out, from, found->second);
                }
                break;
            case base::TermGuard::Kind::FIRST_OF:
                if (!text.empty())
                {
                    join(out, from, field.byByte[static_cast<unsigned char>(text.front())]);
                }
                break;
            case base::TermGuard::Kind::CONTAINS: contained(field, text, out, from); break;
            case base::TermGuard::Kind::MATCHES: matched(field, text, out, from); break;
            case base::TermGuard::Kind::STARTS_WITH:
                for (const auto length : field.lengths)
                {
                    if (length > text.size())
                    {
                        break;
                    }
                    if (const auto found = field.byText.find(text.substr(0, length)); found != field.byText.end())
                    {
                        join(out, from, found->second);
                    }
                }
                break;
            default: break;
        }
    }
    if (first > 0)
    {
        const auto begin = out.begin() + static_cast<std::ptrdiff_t>(from);
        out.erase(begin, std::lower_bound(begin, out.end(), first));
    }
}

template <typename Put>
bool OperandIndex::encode(const rapidjson::Value* value, Put&& put)
{
    // A kind byte, then a text's length and its bytes, or a number's bits.
    char head[1 + sizeof(double)];
    if (value != nullptr && value->IsString())
    {
        const auto length = static_cast<std::uint32_t>(value->GetStringLength());
        head[0] = 's';
        std::memcpy(head + 1, &length, sizeof length);
        return put(std::string_view(head, 1 + sizeof length), std::string_view(value->GetString(), length));
    }
    if (value != nullptr && value->IsNumber())
    {
        const double number = value->GetDouble();
        head[0] = 'n';
        std::memcpy(head + 1, &number, sizeof number);
        return put(std::string_view(head, sizeof head), std::string_view());
    }
    head[0] = '-';
    return put(std::string_view(head, 1), std::string_view());
}

bool OperandIndex::readsAs(const json::Json& event, std::string_view read) const
{
    // Compared where it stands rather than written out again: this runs after
    // every operand that fails.
    const auto same = [&read](std::string_view head, std::string_view text)
    {
        if (read.size() < head.size() + text.size() || !read.starts_with(head)
            || read.substr(head.size(), text.size()) != text)
        {
            return false;
        }
        read.remove_prefix(head.size() + text.size());
        return true;
    };
    for (const auto& field : m_reads)
    {
        if (!encode(event.at(field.pointer), same))
        {
            return false;
        }
    }
    return read.empty();
}
} // namespace bk::rx::detail
