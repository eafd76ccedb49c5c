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
            auto& list = m_fields[fields[i]].byText[own[i]->text];
            if (list.empty() || list.back() != operand)
            {
                list.push_back(operand);
            }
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
    m_fields.push_back(Field {guard.kind, guard.pointer, std::move(pointer), {}, {}});
    return m_fields.size() - 1;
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
