#include "rx/operandIndex.hpp"

#include <algorithm>
#include <exception>
#include <iterator>

namespace bk::rx::detail
{
namespace
{
// Where two sorted lists are joined; per thread so that a run allocates
// nothing once it has grown.
thread_local std::vector<std::uint32_t> t_union;

// Adds a sorted list to the sorted list that begins at `from`.
void join(std::vector<std::uint32_t>& out, std::size_t from, const std::vector<std::uint32_t>& operands)
{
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
} // namespace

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
        for (const auto& [text, operands] : field.byText)
        {
            field.lengths.push_back(text.size());
        }
        std::sort(field.lengths.begin(), field.lengths.end());
        field.lengths.erase(std::unique(field.lengths.begin(), field.lengths.end()), field.lengths.end());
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
            const auto key = std::string_view(guard.text).substr(0, KEY_BYTES);
            listed(field.byText[std::string(key)]);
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
    }
}

std::size_t OperandIndex::fieldOf(const base::TermGuard& guard)
{
    for (std::size_t i = 0; i < m_fields.size(); ++i)
    {
        if (m_fields[i].kind == guard.kind && m_fields[i].pointerText == guard.pointer)
        {
            return i;
        }
    }
    auto pointer = json::makeJsonPointer(guard.pointer.data(), guard.pointer.size());
    m_fields.push_back(Field {guard.kind, guard.pointer, std::move(pointer), {}, {}, {}, false, {}});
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
            if (const auto found = field.byText.find(rest.substr(0, length)); found != field.byText.end())
            {
                join(out, from, found->second);
            }
        }
    }
}

void OperandIndex::candidates(const json::Json& event, std::vector<std::uint32_t>& out, std::uint32_t first) const
{
    const auto from = out.size();
    out.insert(out.end(), m_always.begin(), m_always.end());
    for (const auto& field : m_fields)
    {
        const auto [status, text] = event.readStringView(field.pointer);
        if (status != json::Json::Found)
        {
            continue;
        }
        if (field.kind == base::TermGuard::Kind::EQUALS)
        {
            if (const auto found = field.byText.find(text); found != field.byText.end())
            {
                join(out, from, found->second);
            }
            continue;
        }
        if (field.kind == base::TermGuard::Kind::FIRST_OF)
        {
            if (!text.empty())
            {
                join(out, from, field.byByte[static_cast<unsigned char>(text.front())]);
            }
            continue;
        }
        if (field.kind == base::TermGuard::Kind::CONTAINS)
        {
            contained(field, text, out, from);
            continue;
        }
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
    }
    if (first > 0)
    {
        const auto begin = out.begin() + static_cast<std::ptrdiff_t>(from);
        out.erase(begin, std::lower_bound(begin, out.end(), first));
    }
}
} // namespace bk::rx::detail
