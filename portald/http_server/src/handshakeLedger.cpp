// The ledger of connections and TLS handshakes: per-address caps, cutting the
// oldest handshakes when slots run short or they hold too much, and the oldest
// idle connection without a credential when too many are idle. Cutters always
// run outside the lock.
#include "handshakeLedger.hpp"

#include <algorithm>
#include <utility>

namespace portald::http
{
namespace
{
// Connections without a credential from which on their leaving is told.
constexpr uint64_t kCrowd = 256;
} // namespace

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
        else if constexpr (What == Holds::Connection)
        {
            ledger->closed(id);
        }
        else
        {
            ledger->requestEnded(id);
        }
    }
}

template class HandshakeLedger::Token<HandshakeLedger::Holds::Handshake>;
template class HandshakeLedger::Token<HandshakeLedger::Holds::Connection>;
template class HandshakeLedger::Token<HandshakeLedger::Holds::Request>;

HandshakeLedger::Seat HandshakeLedger::enter(uint64_t connectionId)
{
    {
        std::lock_guard lock(m_mutex);
        m_entries.try_emplace(connectionId);
        m_crowd = m_crowd || m_entries.size() - m_credentialed >= kCrowd;
    }
    return Seat(shared_from_this(), connectionId);
}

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
    const auto id = m_nextId++;
    m_inProgress.emplace(id, InProgress {source, {}, false});
    if (count != nullptr)
    {
        ++*count;
    }
    entry.handshakeId = id;
    return Share(shared_from_this(), id);
}

void HandshakeLedger::armCutter(const Share& share, HandshakeCutter cutter)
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
    for (auto& cut : due)
    {
        cut();
    }
}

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
        due.push_back(cutLocked(handshake, Cut::SlotsShort));
        --open;
    }
    return due;
}

void HandshakeLedger::charge(const Share& share, uint64_t bytes)
{
    std::vector<Cutter> due;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_inProgress.find(share.id());
        if (it == m_inProgress.end() || it->second.cut)
        {
            return;
        }
        m_handshakesHold = m_handshakesHold - it->second.charged + bytes;
        it->second.charged = bytes;
        due = overBoundLocked(share.id());
    }
    for (auto& cut : due)
    {
        cut();
    }
}

std::vector<HandshakeLedger::Cutter> HandshakeLedger::overBoundLocked(uint64_t newest)
{
    std::vector<Cutter> due;
    for (auto it = m_inProgress.begin(); m_handshakeBound != 0 && m_handshakesHold > m_handshakeBound
                                         && it != m_inProgress.end();
         ++it)
    {
        // The newest one is kept: it is the one most likely to be an agent's that is still under way.
        if (!it->second.cut && it->second.cutter && it->first != newest)
        {
            due.push_back(cutLocked(it->second, Cut::OverBound));
        }
    }
    return due;
}

HandshakeLedger::Cutter HandshakeLedger::cutLocked(InProgress& handshake, Cut why)
{
    handshake.cut = true;
    ++m_cutPending;
    ++m_timeouts;
    // What it holds is freed once the cut lands; counted gone now, so no more are cut for it.
    m_handshakesHold -= std::exchange(handshake.charged, 0);
    return [cutter = std::move(handshake.cutter), why] { cutter(why); };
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
    m_handshakesHold -= it->second.charged;
    m_inProgress.erase(it);
    if (source.empty())
    {
        return;
    }
    const auto count = m_perSource.find(source);
    if (count != m_perSource.end() && --count->second == 0)
    {
        m_perSource.erase(count);
    }
}

void HandshakeLedger::closed(uint64_t connectionId)
{
    std::function<void()> gone;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_entries.find(connectionId);
        if (it == m_entries.end())
        {
            return;
        }
        releaseLocked(it->second.handshakeId);
        notIdleLocked(it->second);
        m_credentialed -= it->second.credentialed ? 1 : 0;
        m_entries.erase(it);
        if (m_crowd && m_entries.size() == m_credentialed)
        {
            m_crowd = false;
            gone = m_whenCrowdGone;
        }
    }
    if (gone)
    {
        gone();
    }
}

void HandshakeLedger::whenCrowdGone(std::function<void()> call)
{
    std::lock_guard lock(m_mutex);
    m_whenCrowdGone = std::move(call);
}

void HandshakeLedger::setIdleLimit(uint64_t n)
{
    std::lock_guard lock(m_mutex);
    m_idleLimit = n;
}

void HandshakeLedger::established(uint64_t connectionId, Cutter cutter)
{
    std::vector<Cutter> due;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_entries.find(connectionId);
        if (it == m_entries.end())
        {
            return;
        }
        it->second.established = true;
        it->second.cutter = std::move(cutter);
        idleLocked(connectionId, it->second);
        due = idleDueLocked();
    }
    for (auto& cut : due)
    {
        cut();
    }
}

HandshakeLedger::RequestHold HandshakeLedger::requestBegun(uint64_t connectionId)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(connectionId);
    if (it == m_entries.end())
    {
        return {};
    }
    ++it->second.busy;
    notIdleLocked(it->second);
    return RequestHold(shared_from_this(), connectionId);
}

void HandshakeLedger::requestEnded(uint64_t connectionId)
{
    std::vector<Cutter> due;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_entries.find(connectionId);
        if (it == m_entries.end() || it->second.busy == 0)
        {
            return;
        }
        if (--it->second.busy == 0)
        {
            idleLocked(connectionId, it->second);
            due = idleDueLocked();
        }
    }
    for (auto& cut : due)
    {
        cut();
    }
}

void HandshakeLedger::credentialShown(uint64_t connectionId)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(connectionId);
    if (it != m_entries.end())
    {
        m_credentialed += it->second.credentialed ? 0 : 1;
        it->second.credentialed = true;
        notIdleLocked(it->second);
    }
}

void HandshakeLedger::idleLocked(uint64_t connectionId, Entry& entry)
{
    if (entry.established && !entry.credentialed && entry.busy == 0 && entry.idleSince == 0 && entry.cutter)
    {
        entry.idleSince = m_nextIdle++;
        m_idle.emplace(entry.idleSince, connectionId);
    }
}

void HandshakeLedger::notIdleLocked(Entry& entry)
{
    if (entry.idleSince != 0)
    {
        m_idle.erase(entry.idleSince);
        entry.idleSince = 0;
    }
}

std::vector<HandshakeLedger::Cutter> HandshakeLedger::idleDueLocked()
{
    std::vector<Cutter> due;
    while (m_idleLimit != 0 && m_idle.size() > m_idleLimit)
    {
        const auto oldest = m_idle.begin();
        auto& entry = m_entries.at(oldest->second);
        entry.idleSince = 0;
        // Without its cutter it never counts as idle again.
        due.push_back(std::exchange(entry.cutter, Cutter {}));
        m_idle.erase(oldest);
    }
    return due;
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

void HandshakeLedger::setHandshakeBound(uint64_t bytes)
{
    std::lock_guard lock(m_mutex);
    m_handshakeBound = bytes;
}

void HandshakeLedger::reset()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
    m_credentialed = 0;
    m_crowd = false;
    m_idle.clear();
    m_inProgress.clear();
    m_cutPending = 0;
    m_handshakesHold = 0;
    m_perSource.clear();
}

HandshakeLedgerSnapshot HandshakeLedger::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return {m_entries.size(), m_inProgress.size(), m_timeouts, m_rejectedPerSource};
}

} // namespace portald::http
