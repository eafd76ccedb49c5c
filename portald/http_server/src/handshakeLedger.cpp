// The ledger of connections and TLS handshakes: per-source caps, cutting
// handshakes by their sources' fair share when slots run short or they hold too
// much, and connections without a credential when they hold too much together.
// Cutters always run outside the lock.
#include "handshakeLedger.hpp"

#include <algorithm>
#include <utility>

#include "portald/http_server/sourceKey.hpp"

namespace portald::http
{
namespace
{
// Connections without a credential from which on their leaving is told.
constexpr uint64_t kCrowd = 256;
// The parts of the handshake deadline that are the floor of a cut (a far agent's
// handshake takes a few round trips, on a busy server longer) and a cut source's wait.
constexpr int64_t kFloorDivisor = 4;
constexpr int64_t kWaitDivisor = 10;
// Sources waiting after a cut from which on the ones whose wait is over are swept.
constexpr std::size_t kWaitingSweep = 1024;

void runAll(std::vector<HandshakeLedger::Cutter>& due)
{
    for (auto& cut : due)
    {
        cut();
    }
}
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

HandshakeLedger::HandshakeLedger(common::SteadyClock clock)
    : m_clock(std::move(clock))
{
}

HandshakeLedger::Seat HandshakeLedger::enter(uint64_t connectionId)
{
    {
        std::lock_guard lock(m_mutex);
        m_entries.try_emplace(connectionId);
        m_crowd = m_crowd || m_entries.size() - m_credentialed >= kCrowd;
    }
    return Seat(shared_from_this(), connectionId);
}

bool HandshakeLedger::waitingLocked(const std::string& source, int64_t now)
{
    const auto it = m_waiting.find(source);
    if (it == m_waiting.end())
    {
        return false;
    }
    if (now < it->second)
    {
        return true;
    }
    m_waiting.erase(it);
    return false;
}

HandshakeLedger::Share HandshakeLedger::beginHandshake(uint64_t connectionId, const std::string& peer)
{
    std::string source = sourceKey(peer);
    std::lock_guard lock(m_mutex);
    auto& entry = m_entries[connectionId];
    entry.source = source;
    uint64_t* count = nullptr;
    if (!source.empty())
    {
        count = &m_perSource[source];
        // Beyond the bound a source that holds a handshake already takes no more: it would give way itself.
        if ((m_maxPerSource != 0 && *count >= m_maxPerSource) || (*count != 0 && m_handshakes.overBound())
            || waitingLocked(source, m_clock()))
        {
            if (*count == 0)
            {
                m_perSource.erase(source);
            }
            ++m_rejectedPerSource;
            return {};
        }
    }
    const auto id = m_nextId++;
    m_inProgress.emplace(id, InProgress {std::move(source), {}, false, 0});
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
        if (it == m_inProgress.end() || it->second.cut)
        {
            return;
        }
        it->second.cutter = std::move(cutter);
        m_handshakes.enter(share.id(), it->second.source, it->second.charged, m_clock());
        due = cuttersDueLocked(share.id());
    }
    runAll(due);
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
    const auto now = m_clock();
    for (; open >= m_slotLimit; --open)
    {
        // Accepting waits for a slot, so no floor here; the newest is spared: with the other slots held by
        // finished handshakes, cutting it would only turn waiting into refusing.
        const auto next = m_handshakes.next(now, 0, newest);
        if (!next)
        {
            break;
        }
        m_handshakes.leave(*next);
        due.push_back(cutLocked(*next, Cut::SlotsShort, true));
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
        it->second.charged = bytes;
        m_handshakes.hold(share.id(), bytes);
        due = overBoundLocked(share.id());
    }
    runAll(due);
}

bool HandshakeLedger::chargeOrWait(const Share& share, uint64_t bytes, Cutter room)
{
    std::vector<Cutter> due;
    bool charged = true;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_inProgress.find(share.id());
        if (it == m_inProgress.end())
        {
            return true;
        }
        if (it->second.cut)
        {
            // Its cut is under way: no TLS work is spent on it meanwhile.
            return false;
        }
        m_handshakes.hold(share.id(), bytes);
        if (!m_handshakes.beyondItsPart(share.id()))
        {
            for (const auto id : m_handshakes.dueOverBound(m_clock(), std::nullopt))
            {
                due.push_back(cutLocked(id, Cut::OverBound, true));
            }
        }
        if (m_handshakes.overBound() && m_handshakes.withOthers(share.id()))
        {
            m_handshakes.hold(share.id(), it->second.charged);
            m_waitingForRoom.emplace_back(share.id(), std::move(room));
            charged = false;
        }
        else
        {
            it->second.charged = bytes;
        }
    }
    runAll(due);
    return charged;
}

HandshakeLedger::Cutter HandshakeLedger::roomLocked()
{
    while (!m_waitingForRoom.empty())
    {
        auto [id, room] = std::move(m_waitingForRoom.front());
        m_waitingForRoom.pop_front();
        const auto it = m_inProgress.find(id);
        if (it != m_inProgress.end() && !it->second.cut)
        {
            return std::move(room);
        }
    }
    return {};
}

std::vector<HandshakeLedger::Cutter> HandshakeLedger::overBoundLocked(uint64_t newest)
{
    std::vector<Cutter> due;
    for (const auto id : m_handshakes.dueOverBound(m_clock(), newest))
    {
        // The newest giving way itself leaves its source holding others, which keeps it out while over the bound.
        due.push_back(cutLocked(id, Cut::OverBound, id != newest));
    }
    return due;
}

HandshakeLedger::Cutter HandshakeLedger::cutLocked(uint64_t handshakeId, Cut why, bool waits)
{
    auto& handshake = m_inProgress.at(handshakeId);
    handshake.cut = true;
    ++m_cutPending;
    ++m_timeouts;
    if (waits && m_wait > 0 && !handshake.source.empty())
    {
        if (m_waiting.size() >= kWaitingSweep)
        {
            std::erase_if(m_waiting, [now = m_clock()](const auto& waiting) { return waiting.second <= now; });
        }
        // Its cost is its own: reopening at once would spend the server's work on it again.
        m_waiting[handshake.source] = m_clock() + m_wait;
    }
    return [cutter = std::move(handshake.cutter), why] { cutter(why); };
}

void HandshakeLedger::release(uint64_t handshakeId)
{
    Cutter room;
    {
        std::lock_guard lock(m_mutex);
        releaseLocked(handshakeId);
        room = roomLocked();
    }
    if (room)
    {
        room();
    }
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
    m_handshakes.leave(handshakeId);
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
    Cutter room;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_entries.find(connectionId);
        if (it == m_entries.end())
        {
            return;
        }
        releaseLocked(it->second.handshakeId);
        room = roomLocked();
        m_unverified.leave(connectionId);
        m_credentialed -= it->second.credentialed ? 1 : 0;
        m_entries.erase(it);
        if (m_crowd && m_entries.size() == m_credentialed)
        {
            m_crowd = false;
            gone = m_whenCrowdGone;
        }
    }
    if (room)
    {
        room();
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

void HandshakeLedger::setUnverifiedBound(uint64_t bytes)
{
    std::lock_guard lock(m_mutex);
    m_unverified.setBound(bytes);
}

void HandshakeLedger::established(uint64_t connectionId, Cutter cutter, uint64_t bytes)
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
        m_connectionCost = bytes;
        unverifiedLocked(connectionId, it->second);
        due = unverifiedDueLocked();
    }
    runAll(due);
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
    m_unverified.leave(connectionId);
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
            unverifiedLocked(connectionId, it->second);
            due = unverifiedDueLocked();
        }
    }
    runAll(due);
}

void HandshakeLedger::unverifiedLocked(uint64_t connectionId, Entry& entry)
{
    if (entry.established && !entry.credentialed && entry.busy == 0 && entry.cutter)
    {
        m_unverified.enter(connectionId, entry.source, m_connectionCost, m_clock());
    }
}

std::vector<HandshakeLedger::Cutter> HandshakeLedger::unverifiedDueLocked()
{
    std::vector<Cutter> due;
    for (const auto id : m_unverified.dueOverBound(m_clock(), std::nullopt))
    {
        // Without its cutter it never counts again.
        due.push_back(std::exchange(m_entries.at(id).cutter, Cutter {}));
    }
    return due;
}

void HandshakeLedger::credentialShown(uint64_t connectionId)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(connectionId);
    if (it != m_entries.end())
    {
        m_credentialed += it->second.credentialed ? 0 : 1;
        it->second.credentialed = true;
        m_unverified.leave(connectionId);
    }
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
    m_handshakes.setBound(bytes);
}

void HandshakeLedger::setHandshakeDeadline(int64_t nanoseconds)
{
    std::lock_guard lock(m_mutex);
    m_wait = std::max<int64_t>(nanoseconds, 0) / kWaitDivisor;
    m_handshakes.setFloor(std::max<int64_t>(nanoseconds, 0) / kFloorDivisor);
}

void HandshakeLedger::reset()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
    m_credentialed = 0;
    m_crowd = false;
    m_unverified.clear();
    m_inProgress.clear();
    m_cutPending = 0;
    m_handshakes.clear();
    m_waitingForRoom.clear();
    m_waiting.clear();
    m_perSource.clear();
}

HandshakeLedgerSnapshot HandshakeLedger::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return {m_entries.size(), m_inProgress.size(), m_timeouts, m_rejectedPerSource};
}

} // namespace portald::http
