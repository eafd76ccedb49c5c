// FairShare of fairShare.cpp, private to the handshake ledger.
#pragma once
// What peers without a credential hold, by source, and which of them gives way
// when together they hold more than their bound.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace portald::http
{

// Holders by source (sourceKey of their address). Beyond the bound the oldest
// holder of the source holding the most gives way; a source with one holder
// only once every other source is down to one, and no holder younger than the
// floor. Not thread-safe: its owner's lock guards it.
class FairShare
{
public:
    // Bytes all may hold together; 0: no bound.
    void setBound(uint64_t bytes) { m_bound = bytes; }
    // Holders younger than this (steady nanoseconds) never give way to make room.
    void setFloor(int64_t nanoseconds) { m_floor = nanoseconds; }

    // The holder `id` (the caller's, unique while it holds) of the source, since now.
    void enter(uint64_t id, const std::string& source, uint64_t bytes, int64_t now);
    // What the holder holds now; an id not entered is left alone.
    void hold(uint64_t id, uint64_t bytes);
    void leave(uint64_t id);
    bool holds(uint64_t id) const { return m_holders.count(id) != 0; }
    // What the holder's source holds together; 0 for an id not entered.
    uint64_t sourceHeld(uint64_t id) const;
    // When the oldest holder entered; none when none holds.
    std::optional<int64_t> oldestSince() const;
    uint64_t held() const { return m_held; }
    bool overBound() const { return m_bound != 0 && m_held > m_bound; }

    // The holder that gives way next, by the rule above with the given floor,
    // the spared one aside; none when no one may. Among sources holding as
    // much, the one whose candidate is the oldest.
    std::optional<uint64_t> next(int64_t now, int64_t floor, std::optional<uint64_t> spared = std::nullopt) const;
    // The holders that give way, each leaving at once, until all hold no more
    // than the bound or none old enough is left; the spared one never does.
    std::vector<uint64_t> dueOverBound(int64_t now, std::optional<uint64_t> spared);

    void clear();

private:
    struct Holder
    {
        std::string source;
        uint64_t bytes {0};
        int64_t since {0};
    };
    struct Source
    {
        uint64_t bytes {0};
        // Oldest first.
        std::set<std::pair<int64_t, uint64_t>> holders;
    };

    uint64_t m_bound {0};
    int64_t m_floor {0};
    uint64_t m_held {0};
    std::unordered_map<uint64_t, Holder> m_holders;
    std::unordered_map<std::string, Source> m_sources;
};

} // namespace portald::http
