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
// only once no source has several, and no holder younger than the floor nor
// one that holds little while it waits for room (nor counts among several);
// the floor does not cover a holder exposed for what it took. A holder that gives way counts until it
// leaves, so that room is made once, and taken only once it is free. Not
// thread-safe: its owner's lock guards it.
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
    // A holder that holds little while it waits for room is never the one to give way.
    void setWaiting(uint64_t id, bool waiting);
    // A holder that took more than it needs to show what it is gives way whatever its age.
    void expose(uint64_t id);
    void leave(uint64_t id);
    // What the holder's source holds together, those that gave way aside; 0 for an id not entered.
    uint64_t sourceHeld(uint64_t id) const;
    // Whether the holder's source holds others as well and more than its part
    // of the bound (the bound shared by the sources holding any).
    bool beyondItsPart(uint64_t id) const;
    // When the oldest holder that may give way entered; none when there is none.
    std::optional<int64_t> oldestSince() const;
    uint64_t held() const { return m_held; }
    bool overBound() const { return m_bound != 0 && m_held > m_bound; }
    bool roomFor(uint64_t more) const { return m_bound == 0 || m_held + more <= m_bound; }

    // The holder that gives way next, by the rule above with the given floor,
    // the spared one aside; none when no one may. Among sources holding as
    // much, the one whose candidate is the oldest.
    std::optional<uint64_t> next(int64_t now, int64_t floor, std::optional<uint64_t> spared = std::nullopt) const;
    // Gives the holder's way: it no longer counts as one that may give way.
    void giveWay(uint64_t id);
    // The holders that give way until what the others hold is within the bound,
    // or none old enough is left; the spared one never does.
    std::vector<uint64_t> dueOverBound(int64_t now, std::optional<uint64_t> spared);

    void clear();

private:
    struct Holder
    {
        std::string source;
        uint64_t bytes {0};
        int64_t since {0};
        bool waiting {false};
        bool exposed {false};
        bool givenWay {false};
    };
    struct Source
    {
        // What its holders that did not give way hold.
        uint64_t bytes {0};
        // Those that may still give way, oldest first.
        std::set<std::pair<int64_t, uint64_t>> holders;
        // Holders in all, those that gave way with them.
        std::size_t count {0};
    };
    // A source's oldest holder that may give way, whether it may now, and whether it has another.
    struct Candidate
    {
        std::set<std::pair<int64_t, uint64_t>>::const_iterator oldest;
        bool found {false};
        bool several {false};
    };
    Candidate candidate(const Source& source, int64_t now, int64_t floor, std::optional<uint64_t> spared) const;

    uint64_t m_bound {0};
    int64_t m_floor {0};
    uint64_t m_held {0};
    // What holders that gave way still hold.
    uint64_t m_givenWay {0};
    std::unordered_map<uint64_t, Holder> m_holders;
    std::unordered_map<std::string, Source> m_sources;
};

} // namespace portald::http
