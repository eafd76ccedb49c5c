// The fair share by source of what peers without a credential hold: who gives
// way first is the one whose source holds the most, never a host that holds little.
#include "fairShare.hpp"

#include <algorithm>

namespace portald::http
{

void FairShare::enter(uint64_t id, const std::string& source, uint64_t bytes, int64_t now)
{
    // An id already entered keeps its first source, size and time, and no sum changes.
    if (!m_holders.emplace(id, Holder {source, bytes, now}).second)
    {
        return;
    }
    auto& of = m_sources[source];
    of.bytes += bytes;
    of.holders.emplace(now, id);
    ++of.count;
    m_held += bytes;
}

// Replaces the holder's size rather than adding to it. The old size is part of each sum it is
// subtracted from, so the unsigned arithmetic ends up right.
void FairShare::hold(uint64_t id, uint64_t bytes)
{
    const auto it = m_holders.find(id);
    if (it == m_holders.end())
    {
        return;
    }
    // giveWay() already took these bytes out of the source's sum, so a later change belongs to
    // m_givenWay.
    if (it->second.givenWay)
    {
        m_givenWay = m_givenWay - it->second.bytes + bytes;
    }
    else
    {
        auto& of = m_sources[it->second.source];
        of.bytes = of.bytes - it->second.bytes + bytes;
    }
    m_held = m_held - it->second.bytes + bytes;
    it->second.bytes = bytes;
}

void FairShare::setWaiting(uint64_t id, bool waiting)
{
    const auto it = m_holders.find(id);
    if (it != m_holders.end())
    {
        it->second.waiting = waiting;
    }
}

void FairShare::expose(uint64_t id)
{
    const auto it = m_holders.find(id);
    if (it != m_holders.end())
    {
        it->second.exposed = true;
    }
}

void FairShare::giveWay(uint64_t id)
{
    const auto it = m_holders.find(id);
    if (it == m_holders.end() || it->second.givenWay)
    {
        return;
    }
    // m_held stays as it is until leave(): overBound() and roomFor() still see these bytes, while
    // dueOverBound() subtracts them and does not ask for the same room twice.
    it->second.givenWay = true;
    m_givenWay += it->second.bytes;
    // What it holds is on its way out: its source is ranked by what the others hold.
    auto& of = m_sources.at(it->second.source);
    of.bytes -= it->second.bytes;
    // Only the ranking entry goes; count still includes the holder, so the source stays in the map
    // for the lookups by at().
    of.holders.erase({it->second.since, id});
}

void FairShare::leave(uint64_t id)
{
    const auto it = m_holders.find(id);
    if (it == m_holders.end())
    {
        return;
    }
    const auto source = m_sources.find(it->second.source);
    source->second.bytes -= it->second.givenWay ? 0 : it->second.bytes;
    // Does nothing for a holder that gave way, whose entry is already gone.
    source->second.holders.erase({it->second.since, id});
    // Dropping a source with its last holder keeps m_sources.size() the number of sources that
    // divide the bound in beyondItsPart().
    if (--source->second.count == 0)
    {
        m_sources.erase(source);
    }
    m_held -= it->second.bytes;
    m_givenWay -= it->second.givenWay ? it->second.bytes : 0;
    m_holders.erase(it);
}

uint64_t FairShare::sourceHeld(uint64_t id) const
{
    const auto it = m_holders.find(id);
    return it == m_holders.end() ? 0 : m_sources.at(it->second.source).bytes;
}

bool FairShare::beyondItsPart(uint64_t id) const
{
    const auto it = m_holders.find(id);
    if (it == m_holders.end() || it->second.givenWay || m_bound == 0)
    {
        return false;
    }
    const auto& source = m_sources.at(it->second.source);
    // With a bound of 900 and three sources the part is 300: a source of two holders with 301
    // bytes is beyond it, one with 300 is not. A lone holder never is, whatever its size.
    return source.count > 1 && source.bytes > m_bound / m_sources.size();
}

std::optional<int64_t> FairShare::oldestSince() const
{
    std::optional<int64_t> oldest;
    for (const auto& [key, source] : m_sources)
    {
        for (const auto& [since, id] : source.holders)
        {
            // The set runs oldest first, so the first holder not waiting is this source's oldest
            // and the rest can be skipped.
            if (!m_holders.at(id).waiting)
            {
                oldest = std::min(oldest.value_or(since), since);
                break;
            }
        }
    }
    return oldest;
}

FairShare::Candidate FairShare::candidate(const Source& source, int64_t now, int64_t floor,
                                          std::optional<uint64_t> spared) const
{
    Candidate found;
    std::size_t counted = 0;
    // Stops once both answers are known; otherwise it must go on, as a second holder may follow
    // the one found.
    for (auto it = source.holders.begin(); it != source.holders.end() && !(found.found && found.several); ++it)
    {
        const auto& holder = m_holders.at(it->second);
        if ((spared && it->second == *spared) || holder.waiting)
        {
            continue;
        }
        // Several whatever their age: a source with one is spared for the next that passes the floor too.
        found.several = ++counted > 1;
        // Later entries are younger, so once one is below the floor, only an exposed one can still
        // be found.
        if (!found.found && (now - it->first >= floor || holder.exposed))
        {
            found.oldest = it;
            found.found = true;
        }
    }
    return found;
}

std::optional<uint64_t> FairShare::next(int64_t now, int64_t floor, std::optional<uint64_t> spared) const
{
    const Source* chosen = nullptr;
    Candidate best;
    // Once a source has several that may give way, sources with one are spared.
    bool crowded = false;
    for (const auto& [key, source] : m_sources)
    {
        const auto one = candidate(source, now, floor, spared);
        // Must come before the test below: the first source with several drops a choice made among
        // lone holders, even if none of its own may give way yet. In that case next() may return
        // nothing although a lone holder passed the floor.
        if (one.several && !crowded)
        {
            crowded = true;
            chosen = nullptr;
        }
        if (!one.found || (crowded && !one.several))
        {
            continue;
        }
        // Ties go to the oldest candidate, so that the choice never rests on the map's order.
        if (chosen == nullptr || source.bytes > chosen->bytes
            || (source.bytes == chosen->bytes && *one.oldest < *best.oldest))
        {
            chosen = &source;
            best = one;
        }
    }
    if (chosen == nullptr)
    {
        return std::nullopt;
    }
    return best.oldest->second;
}

std::vector<uint64_t> FairShare::dueOverBound(int64_t now, std::optional<uint64_t> spared)
{
    std::vector<uint64_t> due;
    // With a bound of 100, 150 held and 30 of that given way, 120 still counts; one more holder of
    // 40 brings it to 80 and the loop ends.
    while (m_bound != 0 && m_held - m_givenWay > m_bound)
    {
        const auto id = next(now, m_floor, spared);
        if (!id)
        {
            break;
        }
        // Has to happen before the next round, which would otherwise pick the same id again; each
        // round removes one candidate, so the loop ends.
        giveWay(*id);
        due.push_back(*id);
    }
    return due;
}

// The bound and the floor are settings and survive; only holders and sums are reset.
void FairShare::clear()
{
    m_held = 0;
    m_givenWay = 0;
    m_holders.clear();
    m_sources.clear();
}

} // namespace portald::http
