// The bounded event queue between the CA source and the log: events posted under
// the source's lock, delivered later with drops reported throttled.
#include "portald/listener_certs/caRecordEventMailbox.hpp"

#include <string>

namespace portald::http
{

// Posting threads append events to a bounded queue, and deliver() later takes the whole queue at
// once and passes a line for each describable event to the sink. m_queueMutex guards the queue and
// the drop counter and is released before any line is written, while m_deliverMutex is held across
// the sink calls, so a slow log does not block post().
CaRecordEventMailbox::CaRecordEventMailbox(common::SteadyClock throttleClock)
    : m_dropThrottle(common::LogThrottle::kDefaultIntervalNs, std::move(throttleClock))
{
}

void CaRecordEventMailbox::post(CaRecordEvent event)
{
    const std::lock_guard lock(m_queueMutex);
    // Numbered under the lock, so sequence follows queue order; an event dropped later leaves a
    // gap in the numbers.
    event.sequence = ++m_lastSequence;
    m_events.push_back(std::move(event));
    while (m_events.size() > kCapacity)
    {
        m_events.pop_front();
        ++m_droppedTotal;
    }
}

uint64_t CaRecordEventMailbox::dropped() const
{
    const std::lock_guard lock(m_queueMutex);
    return m_droppedTotal;
}

std::vector<CaRecordEvent> CaRecordEventMailbox::drain()
{
    std::deque<CaRecordEvent> taken;
    {
        const std::lock_guard lock(m_queueMutex);
        taken.swap(m_events);
    }
    return std::vector<CaRecordEvent>(std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
}

void CaRecordEventMailbox::deliver(const RecordLineSink& sink)
{
    // Returns before drain(), so without a sink the events stay queued.
    if (!sink)
    {
        return;
    }
    const std::lock_guard lock(m_deliverMutex);
    for (const CaRecordEvent& event : drain())
    {
        if (const auto line = describeRecordEvent(event))
        {
            sink(line->level, line->text);
        }
    }
    reportDrops(sink);
}

void CaRecordEventMailbox::reportDrops(const RecordLineSink& sink)
{
    const uint64_t total = dropped();
    // The throttle is consulted only when there are new drops. A suppressed report leaves
    // m_reportedDrops alone, so a later one covers both: 3 drops held back and 2 more give 5
    // fresh.
    if (total <= m_reportedDrops || !m_dropThrottle.record().report)
    {
        return;
    }
    const uint64_t fresh = total - m_reportedDrops;
    m_reportedDrops = total;
    sink(RecordEventLevel::Warning,
         "Dropped " + std::to_string(fresh) + " CA bundle publication event(s) before they could be logged ("
             + std::to_string(total) + " since this listener started): the mailbox holds "
             + std::to_string(kCapacity)
             + " and the oldest go first, so some intermediate changes were not reported. The lines above describe "
               "the bundle's current state, and 'GET /cacerts' still reports the generation in force.");
}

} // namespace portald::http
