// The fair share by source of what peers without a credential hold: who gives
// way first is the one whose source holds the most, never a host that holds little.
#include "fairShare.hpp"

#include <algorithm>

namespace portald::http
{

void FairShare::enter(uint64_t id, const std::string& source, uint64_t bytes, int64_t now)
{
    if (!m_holders.emplace(id, Holder {source, bytes, now}).second)
    {
        return;
    }
    auto& of = m_sources[source];
    of.bytes += bytes;
    of.holders.emplace(now, id);
    m_held += bytes;
}

void FairShare::hold(uint64_t id, uint64_t bytes)
{
    const auto it = m_holders.find(id);
    if (it == m_holders.end())
    {
        return;
    }
    auto& of = m_sources[it->second.source];
    of.bytes = of.bytes - it->second.bytes + bytes;
    m_held = m_held - it->second.bytes + bytes;
    it->second.bytes = bytes;
}

void FairShare::leave(uint64_t id)
{
    const auto it = m_holders.find(id);
    if (it == m_holders.end())
    {
        return;
    }
    const auto source = m_sources.find(it->second.source);
    source->second.bytes -= it->second.bytes;
    source->second.holders.erase({it->second.since, id});
    if (source->second.holders.empty())
    {
        m_sources.erase(source);
    }
    m_held -= it->second.bytes;
    m_holders.erase(it);
}

uint64_t FairShare::sourceHeld(uint64_t id) const
{
    const auto it = m_holders.find(id);
    return it == m_holders.end() ? 0 : m_sources.at(it->second.source).bytes;
}

std::optional<int64_t> FairShare::oldestSince() const
{
    std::optional<int64_t> oldest;
    for (const auto& [key, source] : m_sources)
    {
        oldest = std::min(oldest.value_or(source.holders.begin()->first), source.holders.begin()->first);
    }
    return oldest;
}

std::optional<uint64_t> FairShare::next(int64_t now, int64_t floor, std::optional<uint64_t> spared) const
{
    const Source* chosen = nullptr;
    std::set<std::pair<int64_t, uint64_t>>::const_iterator candidate;
    // Once a source holds more than one, sources holding one are spared.
    bool crowded = false;
    for (const auto& [key, source] : m_sources)
    {
        const bool several = source.holders.size() > 1;
        if (several && !crowded)
        {
            crowded = true;
            chosen = nullptr;
        }
        auto oldest = source.holders.begin();
        if (spared && oldest->second == *spared)
        {
            ++oldest;
        }
        if ((crowded && !several) || oldest == source.holders.end() || now - oldest->first < floor)
        {
            continue;
        }
        // Ties go to the oldest candidate, so that the choice never rests on the map's order.
        if (chosen == nullptr || source.bytes > chosen->bytes
            || (source.bytes == chosen->bytes
                && (source.holders.size() > chosen->holders.size()
                    || (source.holders.size() == chosen->holders.size() && *oldest < *candidate))))
        {
            chosen = &source;
            candidate = oldest;
        }
    }
    if (chosen == nullptr)
    {
        return std::nullopt;
    }
    return candidate->second;
}

std::vector<uint64_t> FairShare::dueOverBound(int64_t now, std::optional<uint64_t> spared)
{
    std::vector<uint64_t> due;
    while (overBound())
    {
        const auto id = next(now, m_floor, spared);
        if (!id)
        {
            break;
        }
        leave(*id);
        due.push_back(*id);
    }
    return due;
}

void FairShare::clear()
{
    m_held = 0;
    m_holders.clear();
    m_sources.clear();
}

} // namespace portald::http
