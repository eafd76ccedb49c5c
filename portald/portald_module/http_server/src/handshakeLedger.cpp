/*
 * Books connections and handshakes under one mutex and hands out move-only tokens whose release
 * undoes the booking. A connection passes through enter, beginHandshake and armCutter in that
 * order. Its handshake ends through the share or through closed, which also drops the connection's
 * entry; both meet in releaseLocked, which ignores ids already gone, so either may come first.
 */
#include "handshakeLedger.hpp"

#include <algorithm>
#include <utility>

namespace portald::http
{

template<HandshakeLedger::Holds What>
HandshakeLedger::Token<What>::Token(std::shared_ptr<HandshakeLedger> ledger, uint64_t id)
    : m_ledger(std::move(ledger))
    , m_id(id)
{
}

template<HandshakeLedger::Holds What>
HandshakeLedger::Token<What>::Token(Token&& other) noexcept
    : m_ledger(std::move(other.m_ledger))
    , m_id(std::exchange(other.m_id, 0))
{
}

// The old claim is given back before the new one is taken over. Without the self check, assigning
// a token to itself would give up its claim.
template<HandshakeLedger::Holds What>
HandshakeLedger::Token<What>& HandshakeLedger::Token<What>::operator=(Token&& other) noexcept
{
    if (this != &other)
    {
        release();
        m_ledger = std::move(other.m_ledger);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

template<HandshakeLedger::Holds What>
HandshakeLedger::Token<What>::~Token()
{
    release();
}

// Moving the pointer out first makes a second call do nothing, and the local copy keeps the ledger
// alive until the call returns.
template<HandshakeLedger::Holds What>
void HandshakeLedger::Token<What>::release()
{
    if (auto ledger = std::move(m_ledger))
    {
        const auto id = std::exchange(m_id, 0);
        if constexpr (What == Holds::Handshake)
        {
            ledger->release(id);
        }
        else
        {
            ledger->closed(id);
        }
    }
}

// The members are defined in this source file, so both kinds must be instantiated here for other
// files to link.
template class HandshakeLedger::Token<HandshakeLedger::Holds::Handshake>;
template class HandshakeLedger::Token<HandshakeLedger::Holds::Connection>;

// An entry that already exists is kept with its handshake id. The ledger must be owned by a
// shared_ptr, or shared_from_this throws.
HandshakeLedger::Seat HandshakeLedger::enter(uint64_t connectionId)
{
    {
        std::lock_guard lock(m_mutex);
        m_entries.try_emplace(connectionId);
    }
    return Seat(shared_from_this(), connectionId);
}

// With a cap of 2, a third handshake from the same address gets an empty share. An empty source is
// neither counted nor capped.
HandshakeLedger::Share HandshakeLedger::beginHandshake(uint64_t connectionId, const std::string& source)
{
    std::lock_guard lock(m_mutex);
    auto& entry = m_entries[connectionId];
    uint64_t* count = nullptr;
    if (!source.empty())
    {
        count = &m_perSource[source];
        if (m_maxPerSource != 0 && *count >= m_maxPerSource)
        {
            ++m_rejectedPerSource;
            return {};
        }
    }
    // Ids only grow, so map order is age. They start at 1, which leaves 0 for an entry without a
    // handshake.
    const auto id = m_nextId++;
    m_inProgress.emplace(id, InProgress {source, {}, false});
    if (count != nullptr)
    {
        ++*count;
    }
    entry.handshakeId = id;
    return Share(shared_from_this(), id);
}

void HandshakeLedger::armCutter(const Share& share, Cutter cutter)
{
    std::vector<Cutter> due;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_inProgress.find(share.id());
        if (it == m_inProgress.end())
        {
            return;
        }
        it->second.cutter = std::move(cutter);
        due = cuttersDueLocked(share.id());
    }
    // Run after the lock is gone: a cutter that came back into the ledger would deadlock on the
    // mutex.
    for (auto& cut : due)
    {
        cut();
    }
}

// Needs m_mutex held. With a limit of 100, 102 entries and one cut pending, 101 count as open, so
// two more are cut to get to 99.
std::vector<HandshakeLedger::Cutter> HandshakeLedger::cuttersDueLocked(uint64_t newest)
{
    std::vector<Cutter> due;
    if (m_slotLimit == 0)
    {
        return due;
    }
    // Connections whose cut is under way free their slot soon; count them gone.
    auto open = m_entries.size() - std::min<uint64_t>(m_cutPending, m_entries.size());
    for (auto it = m_inProgress.begin(); open >= m_slotLimit && it != m_inProgress.end(); ++it)
    {
        auto& handshake = it->second;
        // The newest one is spared: with the other slots held by finished
        // handshakes, cutting it would only turn waiting into refusing.
        if (handshake.cut || !handshake.cutter || it->first == newest)
        {
            continue;
        }
        // The handshake stays listed until released; the flag prevents a second cut and tells
        // releaseLocked to lower m_cutPending.
        handshake.cut = true;
        ++m_cutPending;
        ++m_timeouts;
        due.push_back(std::move(handshake.cutter));
        --open;
    }
    return due;
}

void HandshakeLedger::release(uint64_t handshakeId)
{
    std::lock_guard lock(m_mutex);
    releaseLocked(handshakeId);
}

void HandshakeLedger::releaseLocked(uint64_t handshakeId)
{
    const auto it = m_inProgress.find(handshakeId);
    if (it == m_inProgress.end())
    {
        return;
    }
    const std::string source = std::move(it->second.source);
    if (it->second.cut)
    {
        --m_cutPending;
    }
    m_inProgress.erase(it);
    if (source.empty())
    {
        return;
    }
    // Counts that reach zero are erased, so the map holds only addresses with handshakes in
    // progress.
    const auto count = m_perSource.find(source);
    if (count != m_perSource.end() && --count->second == 0)
    {
        m_perSource.erase(count);
    }
}

void HandshakeLedger::closed(uint64_t connectionId)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(connectionId);
    if (it == m_entries.end())
    {
        return;
    }
    releaseLocked(it->second.handshakeId);
    m_entries.erase(it);
}

void HandshakeLedger::recordTimeout()
{
    std::lock_guard lock(m_mutex);
    ++m_timeouts;
}

void HandshakeLedger::setMaxPerSource(uint64_t n)
{
    std::lock_guard lock(m_mutex);
    m_maxPerSource = n;
}

void HandshakeLedger::setSlotLimit(uint64_t n)
{
    std::lock_guard lock(m_mutex);
    m_slotLimit = n;
}

// m_nextId isn't restarted, so a share from before the reset can't release a later handshake.
void HandshakeLedger::reset()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
    m_inProgress.clear();
    m_cutPending = 0;
    m_perSource.clear();
}

HandshakeLedgerSnapshot HandshakeLedger::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return {m_entries.size(), m_inProgress.size(), m_timeouts, m_rejectedPerSource};
}

} // namespace portald::http
