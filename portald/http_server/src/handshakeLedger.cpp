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
// Addresses waiting after a cut from which on the ones whose wait is over are swept.
constexpr std::size_t kWaitingSweep = 1024;
// The soonest a waiter asked to try again on its own does.
constexpr int64_t kSoonestRetry = 50'000'000;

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

bool HandshakeLedger::waitingLocked(const std::string& address, int64_t now)
{
    const auto it = m_waiting.find(address);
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

HandshakeLedger::Share HandshakeLedger::beginHandshake(uint64_t connectionId, const std::string& peer, Refusal* why)
{
    std::string source = sourceKey(peer);
    std::lock_guard lock(m_mutex);
    auto& entry = m_entries[connectionId];
    entry.source = source;
    uint64_t* count = nullptr;
    if (!peer.empty())
    {
        // The cap and the wait after a cut are the address's own; its /64 only ranks who gives way.
        count = &m_perAddress[peer];
        const bool capped = m_maxPerSource != 0 && *count >= m_maxPerSource;
        if (capped || waitingLocked(peer, m_clock()))
        {
            if (*count == 0)
            {
                m_perAddress.erase(peer);
            }
            ++m_rejectedPerSource;
            if (why != nullptr)
            {
                *why = capped ? Refusal::Cap : Refusal::AfterCut;
            }
            return {};
        }
    }
    const auto id = m_nextId++;
    m_inProgress.emplace(id, InProgress {peer, std::move(source), {}, false, 0});
    if (count != nullptr)
    {
        ++*count;
    }
    entry.handshakeId = id;
    if (why != nullptr)
    {
        *why = Refusal::None;
    }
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
        m_handshakes.giveWay(*next);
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

bool HandshakeLedger::chargeOrWait(const Share& share, uint64_t bytes, Cutter room, bool ready, int64_t* retryIn)
{
    std::vector<Cutter> due;
    Cutter next;
    bool charged = true;
    if (retryIn != nullptr)
    {
        *retryIn = 0;
    }
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_inProgress.find(share.id());
        if (it == m_inProgress.end())
        {
            return true;
        }
        if (it->second.cut)
        {
            // Its cut is under way: no work is spent on it meanwhile.
            return false;
        }
        // A waiter that looks again on its own is no longer among those told.
        std::erase_if(m_waitingForRoom, [&](const auto& waiter) { return waiter.id == share.id(); });
        const bool granted = std::exchange(it->second.granted, false) && ready;
        m_handshakes.hold(share.id(), bytes);
        if (!ready)
        {
            // More than its first read: what it holds is no agent's ClientHello, and no floor covers it.
            m_handshakes.expose(share.id());
        }
        if (!ready && m_handshakes.overBound() && m_handshakes.beyondItsPart(share.id()))
        {
            // What it adds is its source's own to give up, not others': waiting would leave it in the kernel.
            m_handshakes.giveWay(share.id());
            due.push_back(cutLocked(share.id(), Cut::OverBound, false));
            charged = false;
        }
        else
        {
            due = overBoundLocked(share.id());
        }
        // Alone it goes on whatever it holds: there is nothing to wait for.
        if (charged && !granted && m_handshakes.overBound() && m_handshakes.held() > bytes)
        {
            m_handshakes.hold(share.id(), it->second.charged);
            // One whose opening is whole holds little and only waits for its session: it is not cut for room.
            m_handshakes.setWaiting(share.id(), ready);
            m_waitingForRoom.push_back({share.id(), ready, bytes, std::move(room)});
            charged = false;
            const auto now = m_clock();
            if (retryIn != nullptr
                && (m_retrying == 0 || m_retrying == share.id() || m_inProgress.count(m_retrying) == 0))
            {
                // Nothing else may make room once the oldest passes the floor: this one looks again then, and
                // again while it finds none, as those it could not cut pass the floor later and no one else looks.
                m_retrying = share.id();
                *retryIn = std::max(m_handshakes.oldestSince().value_or(now) + m_floor - now, kSoonestRetry);
            }
        }
        else if (charged)
        {
            it->second.charged = bytes;
            m_handshakes.setWaiting(share.id(), false);
            m_retrying = m_retrying == share.id() ? 0 : m_retrying;
            // Room left: the next waiter may fit as well.
            next = m_handshakes.overBound() ? Cutter {} : roomLocked();
        }
    }
    runAll(due);
    if (next)
    {
        next();
    }
    return charged;
}

HandshakeLedger::Cutter HandshakeLedger::roomLocked()
{
    std::erase_if(m_waitingForRoom,
                  [&](const Waiter& waiter)
                  {
                      const auto handshake = m_inProgress.find(waiter.id);
                      return handshake == m_inProgress.end() || handshake->second.cut;
                  });
    if (m_waitingForRoom.empty())
    {
        return {};
    }
    // A whole opening finishes soon; the waiters of a source that holds little go first, so that many of one source
    // do not keep out another's; among equals the one that waits the longest.
    std::size_t chosen = 0;
    uint64_t least = m_handshakes.sourceHeld(m_waitingForRoom[0].id);
    for (std::size_t i = 1; i < m_waitingForRoom.size(); ++i)
    {
        const auto& waiter = m_waitingForRoom[i];
        const auto held = m_handshakes.sourceHeld(waiter.id);
        if ((waiter.ready && !m_waitingForRoom[chosen].ready)
            || (waiter.ready == m_waitingForRoom[chosen].ready && held < least))
        {
            chosen = i;
            least = held;
        }
    }
    auto& waiter = m_waitingForRoom[chosen];
    auto& handshake = m_inProgress.at(waiter.id);
    // Openings that never wait for their first read would take the room again before it looks.
    handshake.granted = waiter.ready && m_handshakes.roomFor(waiter.bytes - std::min(waiter.bytes, handshake.charged));
    auto room = std::move(waiter.room);
    m_waitingForRoom.erase(m_waitingForRoom.begin() + static_cast<std::ptrdiff_t>(chosen));
    return room;
}

void HandshakeLedger::holdBack(const Share& share)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_inProgress.find(share.id());
    if (it != m_inProgress.end())
    {
        holdBackLocked(it->second.address);
    }
}

void HandshakeLedger::holdBackLocked(const std::string& address)
{
    if (m_wait <= 0 || address.empty())
    {
        return;
    }
    if (m_waiting.size() >= kWaitingSweep)
    {
        std::erase_if(m_waiting, [now = m_clock()](const auto& waiting) { return waiting.second <= now; });
    }
    // Its cost is its own: reopening at once would spend the server's work on it again.
    m_waiting[address] = m_clock() + m_wait;
}

std::vector<HandshakeLedger::Cutter> HandshakeLedger::overBoundLocked(uint64_t newest)
{
    std::vector<Cutter> due;
    // The one charging is never the one cut: beyond the bound it waits for room instead.
    for (const auto id : m_handshakes.dueOverBound(m_clock(), newest))
    {
        due.push_back(cutLocked(id, Cut::OverBound, true));
    }
    return due;
}

HandshakeLedger::Cutter HandshakeLedger::cutLocked(uint64_t handshakeId, Cut why, bool waits)
{
    auto& handshake = m_inProgress.at(handshakeId);
    handshake.cut = true;
    ++m_cutPending;
    ++m_timeouts;
    if (waits)
    {
        holdBackLocked(handshake.address);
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
    const std::string address = std::move(it->second.address);
    if (it->second.cut)
    {
        --m_cutPending;
    }
    m_handshakes.leave(handshakeId);
    m_inProgress.erase(it);
    m_retrying = m_retrying == handshakeId ? 0 : m_retrying;
    if (address.empty())
    {
        return;
    }
    const auto count = m_perAddress.find(address);
    if (count != m_perAddress.end() && --count->second == 0)
    {
        m_perAddress.erase(count);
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
    // A connection that showed a credential never gives way: its cutter goes, after the lock.
    Cutter gone;
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(connectionId);
    if (it != m_entries.end())
    {
        m_credentialed += it->second.credentialed ? 0 : 1;
        it->second.credentialed = true;
        gone = std::exchange(it->second.cutter, Cutter {});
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
    m_floor = std::max<int64_t>(nanoseconds, 0) / kFloorDivisor;
    m_handshakes.setFloor(m_floor);
    // No floor for connections without a credential: a crowd arriving at once stays within reach of its bound,
    // and an agent's, the youngest, is the last of its equals to give way.
}

int64_t HandshakeLedger::waitAfterCut() const
{
    std::lock_guard lock(m_mutex);
    return m_wait;
}

bool HandshakeLedger::slotsToSpare() const
{
    std::lock_guard lock(m_mutex);
    return m_slotLimit == 0 || 2 * m_entries.size() < m_slotLimit;
}

bool HandshakeLedger::wholeOpeningsWait() const
{
    std::lock_guard lock(m_mutex);
    return m_handshakes.overBound()
           && std::any_of(m_waitingForRoom.begin(), m_waitingForRoom.end(), [](const Waiter& waiter) { return waiter.ready; });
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
    m_retrying = 0;
    m_waiting.clear();
    m_perAddress.clear();
}

HandshakeLedgerSnapshot HandshakeLedger::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return {m_entries.size(), m_inProgress.size(), m_timeouts, m_rejectedPerSource};
}

} // namespace portald::http
