// The fair share by source of what peers without a credential hold: who gives
// way first is the one whose source holds the most, never a host that holds little.
#include "fairShare.hpp"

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

bool FairShare::withOthers(uint64_t id) const
{
    const auto it = m_holders.find(id);
    return it != m_holders.end() && m_sources.at(it->second.source).holders.size() > 1;
}

bool FairShare::beyondItsPart(uint64_t id) const
{
    const auto it = m_holders.find(id);
    if (it == m_holders.end() || m_bound == 0)
    {
        return false;
    }
    const auto& source = m_sources.at(it->second.source);
    return source.holders.size() > 1 && source.bytes > m_bound / m_sources.size();
}

std::optional<uint64_t> FairShare::next(int64_t now, int64_t floor, std::optional<uint64_t> spared) const
{
    const Source* chosen = nullptr;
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
        const auto oldest = source.holders.begin();
        if ((crowded && !several) || now - oldest->first < floor || (spared && !several && oldest->second == *spared))
        {
            continue;
        }
        if (chosen == nullptr || source.bytes > chosen->bytes
            || (source.bytes == chosen->bytes && source.holders.size() > chosen->holders.size()))
        {
            chosen = &source;
        }
    }
    if (chosen == nullptr)
    {
        return std::nullopt;
    }
    const auto oldest = chosen->holders.begin();
    return spared && oldest->second == *spared ? std::next(oldest)->second : oldest->second;
}

std::vector<uint64_t> FairShare::dueOverBound(int64_t now, std::optional<uint64_t> newcomer)
{
    std::vector<uint64_t> due;
    while (overBound())
    {
        auto id = newcomer && beyondItsPart(*newcomer) ? newcomer : next(now, m_floor);
        if (!id && newcomer && withOthers(*newcomer))
        {
            // Too young to be cut for room, but a source that holds others as well takes no more.
            id = newcomer;
        }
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
