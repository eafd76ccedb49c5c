// CaRecordEventMailbox of caRecordEventMailbox.cpp, for the CA source and the status log.
#pragma once
// The CA record event queue shared by the CA source, which posts, and the
// status log jobs, which deliver.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include <log_throttle/logThrottle.hpp>

#include "portald/listener_certs/caRecordEvent.hpp"

namespace portald::http
{

// The newest 32 CA record events, posted under the CA source's lock and
// written as log lines later, outside it. Lock order: the delivery lock,
// then the queue lock; posters take only the queue lock.
class CaRecordEventMailbox
{
public:
    static constexpr std::size_t kCapacity = 32;

    explicit CaRecordEventMailbox(common::SteadyClock throttleClock = common::steadyNowNs);
    CaRecordEventMailbox(const CaRecordEventMailbox&) = delete;
    CaRecordEventMailbox& operator=(const CaRecordEventMailbox&) = delete;

    // Never refuses: beyond the capacity the oldest event goes and is counted.
    void post(CaRecordEvent event);
    uint64_t dropped() const;
    std::vector<CaRecordEvent> drain();

    // One line per describable pending event, then the drop report when due.
    // An empty sink leaves the events waiting. The sink must not deliver
    // this mailbox again.
    void deliver(const RecordLineSink& sink);

private:
    void reportDrops(const RecordLineSink& sink);

    mutable std::mutex m_queueMutex;
    std::deque<CaRecordEvent> m_events;
    uint64_t m_lastSequence {0};
    uint64_t m_droppedTotal {0};

    std::mutex m_deliverMutex;
    uint64_t m_reportedDrops {0};
    common::LogThrottle m_dropThrottle;
};

} // namespace portald::http
