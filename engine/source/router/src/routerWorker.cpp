// The router worker loop: takes runs of events off the queue, stamps time, id and cluster,
// forwards raw text, reports drops once a minute and drains at stop.
#include "routerWorker.hpp"

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <base/eventformat.hpp>
#include <base/json.hpp>
#include <base/logging.hpp>
#include <base/process.hpp>
#include <base/utils/identifiers.hpp>
#include <base/utils/timeUtils.hpp>
#include <fastmetrics/iManager.hpp>
#include <fastmetrics/singletonRegistry.hpp>
#include <mconf/mconf.hpp>
#include <log_throttle/logThrottle.hpp>
#include <streamlog/writerEvent.hpp>

#include "router.hpp"

namespace router
{
namespace
{
// A worker holding counts not yet handed to the metrics wakes a second after its last event to hand
// them over; one holding none sleeps until an event or a stop comes.
constexpr std::int64_t POP_TIMEOUT_US = 1'000'000;
// Events a worker takes off the queue at once: one wait and one dequeue for a run of them.
constexpr std::size_t POP_BATCH = 32;
// Two nice levels give a worker about two thirds of another thread's share of a busy core.
constexpr int WORKER_PRIORITY_STEPS = 2;
constexpr std::int64_t REPORT_INTERVAL_NS = 60'000'000'000;
constexpr std::int64_t NS_PER_SECOND = 1'000'000'000;
// A raw copy's text larger than this is not kept for the next event.
constexpr std::size_t RAW_TEXT_KEPT = 16 * 1024;
constexpr const char* LOOP_FUNCTION = "start::<lambda>::routerWorkerThread";
// The fields every event gets, in this order; the cluster's only with a cluster identity.
const std::vector<std::string> STAMPED_PATHS {"/@timestamp", "/kelto/event/id"};
const std::vector<std::string> CLUSTER_STAMPED_PATHS {
    "/@timestamp", "/kelto/event/id", "/kelto/cluster/name", "/kelto/cluster/node"};

template<typename... Args>
void log(logging::Level level, std::string_view format, Args&&... args)
{
    logging::logFormatted(level, __FILE__, __LINE__, LOOP_FUNCTION, format, std::forward<Args>(args)...);
}

// One line per kind the first time, then at most one a minute with the count
// of the drops between.
class DropReport
{
public:
    DropReport(logging::Level level, std::string_view first, std::string_view repeated)
        : m_level(level)
        , m_first(first)
        , m_repeated(repeated)
    {
    }

    void drop(std::int64_t now, const char* reason)
    {
        const auto answer = m_throttle.record(now);
        if (!answer.report)
        {
            return;
        }
        if (answer.secondsSincePrevious < 0)
        {
            log(m_level, m_first, reason);
        }
        else
        {
            log(m_level, m_repeated, reason, answer.suppressed);
        }
    }

private:
    logging::Level m_level;
    std::string_view m_first;
    std::string_view m_repeated;
    portald::common::LogThrottle m_throttle {REPORT_INTERVAL_NS};
};

// The timestamp text of a reception stamp. Events come by the thousand a
// second: the date and time of a second are formatted once, and each stamp
// writes only its nine digits of nanoseconds.
class StampText
{
public:
    const std::string& of(std::int64_t nanos)
    {
        // A few nanoseconds after the one before, as the stamps of a run
        // mostly are: only the last digit moves when it does not carry.
        if (!m_text.empty() && nanos > m_nanos)
        {
            const auto step = static_cast<std::uint64_t>(nanos) - static_cast<std::uint64_t>(m_nanos);
            auto& last = m_text[m_text.size() - 2];
            if (step <= static_cast<std::uint64_t>('9' - last))
            {
                last = static_cast<char>(last + step);
                m_nanos = nanos;
                return m_text;
            }
        }
        m_nanos = nanos;
        const auto second = nanos >= 0 ? nanos / NS_PER_SECOND : (nanos + 1) / NS_PER_SECOND - 1;
        if (m_text.empty() || second != m_second)
        {
            m_text = base::time::formatNanosIso8601(nanos);
            m_second = second;
            return m_text;
        }
        // Under a billion: 32-bit divisions, two digits each, copied from a
        // table of the hundred pairs rather than divided again into two.
        static constexpr char PAIRS[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                        "8081828384858687888990919293949596979899";
        auto rest = static_cast<std::uint32_t>(nanos - second * NS_PER_SECOND);
        // "<date>T<time>.<nine digits>Z"
        char* digits = m_text.data() + m_text.size() - 10;
        for (int i = 7; i > 0; i -= 2)
        {
            std::memcpy(digits + i, PAIRS + 2 * (rest % 100), 2);
            rest /= 100;
        }
        digits[0] = static_cast<char>('0' + rest);
        return m_text;
    }

private:
    std::string m_text;
    std::int64_t m_second {0};
    // The stamp m_text holds.
    std::int64_t m_nanos {0};
};

// State of one run of the production loop.
class Pipeline
{
public:
    Pipeline(Router& router,
             raweventindexer::IRawEventIndexer* rawEventIndexer,
             fastmetrics::SlidingWindowRate* epsRate,
             const portald::common::SteadyClock& clock,
             const std::string& clusterName,
             const std::string& clusterNode)
        : m_router(router)
        , m_rawEventIndexer(rawEventIndexer)
        , m_epsRate(epsRate)
        , m_clock(clock)
        , m_clusterName(clusterName)
        , m_clusterNode(clusterNode)
        , m_hasCluster(!clusterName.empty() && !clusterNode.empty())
        , m_events(m_hasCluster ? CLUSTER_STAMPED_PATHS : STAMPED_PATHS)
    {
        auto* metrics = base::SingletonManagerRegistry::instance<fastmetrics::IManager>();
        m_processed = metrics->getCounter("router.events.processed");
        m_malformed = metrics->getCounter("router.events.malformed");
        m_idFailed = metrics->getCounter("router.events.id_failed");
    }

    void process(IngestEvent& element)
    {
        if (!element.header || element.event.empty())
        {
            return;
        }
        try
        {
            deliver(element);
        }
        catch (const std::exception& e)
        {
            log(logging::Level::Error, "Failed processing queued event in router worker: {}", e.what());
        }
        catch (...)
        {
            log(logging::Level::Error, "Failed processing queued event in router worker: {}", "unknown exception");
        }
    }

    // A run of events is done: its events count in the current second.
    void endRun()
    {
        const auto second = m_clock() / NS_PER_SECOND;
        if (second != m_pendingSecond)
        {
            flush();
            m_pendingSecond = second;
        }
        m_pending += m_inRun;
        m_inRun = 0;
    }

    bool holdsCounts() const { return m_pending != 0; }

    // Hands the counts of the current second to the counter and the meter.
    void flush()
    {
        if (m_pending == 0)
        {
            return;
        }
        m_processed->add(m_pending);
        if (m_epsRate)
        {
            m_epsRate->recordAt(m_pendingSecond, m_pending);
        }
        m_pending = 0;
    }

private:
    void deliver(IngestEvent& element)
    {
        const auto stamp = element.stamp != 0
                               ? element.stamp
                               : base::time::nextUniqueNanos(
                                     base::time::lastUniqueNanos(),
                                     std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         base::time::now().time_since_epoch())
                                         .count());
        const auto& timestamp = m_stampText.of(static_cast<std::int64_t>(stamp));

        // Copied into the event: a string of it would cost one more allocation per event.
        char idText[36];
        try
        {
            base::utils::writeUUIDv4(idText);
        }
        catch (const std::exception& e)
        {
            m_idFailed->add(1);
            m_noIdDrops.drop(m_clock(), e.what());
            return;
        }
        const std::string_view id(idText, sizeof idText);

        if (m_rawEventIndexer && m_rawEventIndexer->isEnabled())
        {
            json::Json raw(*element.header);
            raw.setString(timestamp, "/@timestamp");
            raw.setString(element.event, "/event/original");
            raw.setString(id, "/kelto/event/id");
            // Written into the run's buffer: a string of its own would cost allocations per event.
            m_rawText.clear();
            raw.appendStr(m_rawText);
            m_rawEventIndexer->index(std::string_view(m_rawText));
            if (m_rawText.capacity() > RAW_TEXT_KEPT)
            {
                std::string().swap(m_rawText);
            }
        }

        std::shared_ptr<json::Json> event;
        try
        {
            // The stamps are written with the event's own fields, in one copy.
            const auto& header = element.header.document();
            event = m_hasCluster ? m_events.parse(element.event, header, {timestamp, id, m_clusterName, m_clusterNode})
                                 : m_events.parse(element.event, header, {timestamp, id});
        }
        catch (const std::exception& e)
        {
            m_malformed->add(1);
            m_malformedDrops.drop(m_clock(), e.what());
            return;
        }
        m_router.ingest(std::move(event));
        ++m_inRun;
    }

    Router& m_router;
    raweventindexer::IRawEventIndexer* m_rawEventIndexer;
    fastmetrics::SlidingWindowRate* m_epsRate;
    const portald::common::SteadyClock& m_clock;
    const std::string& m_clusterName;
    const std::string& m_clusterNode;
    const bool m_hasCluster;
    base::eventformat::QueueEventMaker m_events;

    std::shared_ptr<fastmetrics::ICounter> m_processed;
    std::shared_ptr<fastmetrics::ICounter> m_malformed;
    std::shared_ptr<fastmetrics::ICounter> m_idFailed;
    std::uint64_t m_pending {0};
    std::int64_t m_pendingSecond {0};
    std::uint64_t m_inRun {0};
    StampText m_stampText;
    // The raw copy's text of the last event.
    std::string m_rawText;

    DropReport m_malformedDrops {logging::Level::Warning,
                                 "Dropped a malformed event: {}",
                                 "Dropped a malformed event: {} ({} more malformed events dropped since the previous "
                                 "report)"};
    DropReport m_noIdDrops {logging::Level::Error,
                            "Dropped an event: cannot generate its id: {}",
                            "Dropped an event: cannot generate its id: {} ({} more events dropped without an id since "
                            "the previous report)"};
};
} // namespace

RouterWorker::RouterWorker(std::shared_ptr<EnvironmentBuilder> environmentBuilder,
                           std::shared_ptr<fastqueue::IQueue<IngestEvent>> queue,
                           std::shared_ptr<raweventindexer::IRawEventIndexer> rawEventIndexer,
                           std::shared_ptr<fastmetrics::SlidingWindowRate> epsRate,
                           portald::common::SteadyClock clock)
    : m_router(std::make_shared<Router>(std::move(environmentBuilder)))
    , m_queue(std::move(queue))
    , m_rawEventIndexer(std::move(rawEventIndexer))
    , m_epsRate(std::move(epsRate))
    , m_clock(clock ? std::move(clock) : portald::common::SteadyClock(portald::common::steadyNowNs))
{
    if (!m_queue)
    {
        throw std::logic_error("Invalid queue for the router worker");
    }
}

RouterWorker::~RouterWorker()
{
    stop();
}

void RouterWorker::start()
{
    std::string clusterName;
    std::string clusterNode;
    if (mconf::isLoaded())
    {
        auto cluster = mconf::getClusterInfo();
        clusterName = std::move(cluster.name);
        clusterNode = std::move(cluster.node_name);
    }
    launch([this, clusterName = std::move(clusterName), clusterNode = std::move(clusterNode)]
           { loop(clusterName, clusterNode); });
}

void RouterWorker::wake()
{
    m_queue->tryPush(IngestEvent {});
}

void RouterWorker::loop(const std::string& clusterName, const std::string& clusterNode)
{
    const auto number = std::hash<std::thread::id> {}(std::this_thread::get_id());
    log(logging::Level::Debug, "Router Worker {} started", number);
    base::process::setThreadName("ORProd-" + std::to_string(number));
    // The workers are the bulk of the process's work. At the priority of the threads that take
    // events in and send documents out, a busy machine leaves those waiting their turn while the
    // queues between them fill: the indexer output's overflowed and the documents waiting there
    // held the memory. Behind them, the backlog stays in the ingest queue as raw lines.
    if (!base::process::lowerThreadPriority(WORKER_PRIORITY_STEPS))
    {
        log(logging::Level::Warning, "Router Worker {} keeps the priority of the other threads", number);
    }

    Pipeline pipeline(*m_router, m_rawEventIndexer.get(), m_epsRate.get(), m_clock, clusterName, clusterNode);
    std::vector<IngestEvent> taken(POP_BATCH);
    // With a token of its own, a worker starts where no other does: without one, every worker
    // takes from the first producer's counts while it holds anything.
    const auto consumer = m_queue->consumer();
    while (running())
    {
        const auto count = consumer->waitPopBulk(
            taken.data(), POP_BATCH, pipeline.holdsCounts() ? POP_TIMEOUT_US : fastqueue::WAIT_UNBOUNDED);
        if (count == 0)
        {
            pipeline.flush();
            // Idle a second: the large blocks its cache kept for the next events (texts of
            // batches, mostly) go back to the heap and, a second later, to the system.
            base::process::releaseThreadCache();
            continue;
        }
        {
            BatchHeader::RunRelease headers;
            m_router->holdingRoutes(
                [&]
                {
                    for (std::size_t i = 0; i < count; ++i)
                    {
                        pipeline.process(taken[i]);
                        // The batch's header, and with its last event its text, go now, not when the slot is reused.
                        headers.add(taken[i].header);
                    }
                });
        }
        // The file outputs' lines of the run go to their channels at once: one hand-over per run.
        streamlog::handOverGatheredLines();
        pipeline.endRun();
    }
    // Accepted events are not lost at a stop, whatever the queue's rate limit.
    finish(
        [&]
        {
            IngestEvent element;
            for (std::size_t n = 1; m_queue->tryPopUnlimited(element); ++n)
            {
                pipeline.process(element);
                if (n % POP_BATCH == 0)
                {
                    streamlog::handOverGatheredLines();
                    pipeline.endRun();
                }
            }
            streamlog::handOverGatheredLines();
            pipeline.endRun();
            pipeline.flush();
        });
    log(logging::Level::Debug, "Router Worker {} finished", number);
}
} // namespace router
