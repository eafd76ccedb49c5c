// Builds the gateway from its configuration, queues documents under time-ordered ids
// with a throttled warning on refusal, reads the queue counters and shuts down.
#include <kiconnector/kindexerConnector.hpp>

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>
#include <thread>

#include <base/logging.hpp>
#include <base/logging/control.hpp>
#include <base/utils/identifiers.hpp>
#include <kiconnector/indexerConnectorAsyncAdapter.hpp>
#include <log_throttle/logThrottle.hpp>
#include <search_bridge/indexerConnectorAsync.hpp>

namespace kiconnector
{
namespace
{
// One warning per minute for documents that could not be queued.
constexpr std::chrono::seconds kIndexWarningInterval {60};

std::unique_ptr<portald::common::LogThrottle> indexWarnings(portald::common::SteadyClock clock)
{
    return std::make_unique<portald::common::LogThrottle>(std::chrono::nanoseconds(kIndexWarningInterval).count(),
                                                          std::move(clock));
}

// A thread that meets a full queue with every event asks the warning's
// throttle at most once a second, so that the workers do not pull its line
// between them; the report counts every refusal since the previous one, from
// the refusal count.
constexpr std::int64_t kAskEveryNs = 1'000'000'000;
// Nor does it read the clock for each of them: each reading that finds the
// second not over lets twice as many refusals pass unread, up to this many, so
// that a report comes at most that many refusals after its minute.
constexpr std::uint32_t kMostUnread = 16;

struct NextAsk
{
    uint64_t connector {0};
    // This thread's refusal count in that connector.
    std::atomic<uint64_t>* refusals {nullptr};
    std::int64_t at {std::numeric_limits<std::int64_t>::min()};
    std::uint32_t unread {0};
    std::uint32_t skip {0};
};

thread_local NextAsk t_nextAsk;
std::atomic<uint64_t> g_connectors {0};

// Out of line and cold: the paths that may meet a shut connector keep no frame for the log line.
__attribute__((noinline, cold)) void noteShutDown()
{
    LOG_DEBUG("[indexer-connector] IndexerConnectorAsync shutdown, cannot index data");
}

constexpr const char* kLibraryTag = "kelto-manager-verdictd";
constexpr const char* QUEUE_FULL = "Indexer queue is full, document refused";

nlohmann::json parseConfig(std::string_view text)
{
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded())
    {
        throw std::runtime_error("Invalid JSON configuration for IndexerConnector");
    }
    return parsed;
}

std::unique_ptr<IIndexerConnectorAsync> makeLibrary(const nlohmann::json& config,
                                                    const search_bridge::LogFunction& logFunction)
{
    auto library = std::make_unique<IndexerConnectorAsync>(config, search_bridge::Logger {kLibraryTag, logFunction});
    return std::make_unique<IndexerConnectorAsyncAdapter>(std::move(library));
}
} // namespace

void KIndexerConnector::setMaxHits(std::size_t maxHitsPerRequest)
{
    if (maxHitsPerRequest == 0)
    {
        LOG_WARNING("[indexer-connector] maxHitsPerRequest must be greater than zero, default to 1");
        maxHitsPerRequest = 1;
    }
    m_maxHitsPerRequest = maxHitsPerRequest;
}

KIndexerConnector::KIndexerConnector(std::string_view jsonConfig, std::size_t maxHitsPerRequest)
    : m_id(++g_connectors)
    , m_clock(portald::common::steadyNowNs)
    , m_indexWarnings(indexWarnings(m_clock))
{
    setMaxHits(maxHitsPerRequest);
    if (jsonConfig.empty())
    {
        throw std::runtime_error("Empty JSON configuration for IndexerConnector");
    }
    m_connector = makeLibrary(parseConfig(jsonConfig), logging::createStandaloneLogFunction());
    m_room = m_connector->documentRoom();
}

KIndexerConnector::KIndexerConnector(const Config& config,
                                     const search_bridge::LogFunction& logFunction,
                                     std::size_t maxHitsPerRequest)
    : m_id(++g_connectors)
    , m_clock(portald::common::steadyNowNs)
    , m_indexWarnings(indexWarnings(m_clock))
{
    setMaxHits(maxHitsPerRequest);
    m_connector = makeLibrary(parseConfig(config.toJson()), logFunction);
    m_room = m_connector->documentRoom();
}

KIndexerConnector::KIndexerConnector(std::unique_ptr<IIndexerConnectorAsync> connector,
                                     std::size_t maxHitsPerRequest,
                                     portald::common::SteadyClock clock)
    : m_id(++g_connectors)
    , m_clock(clock ? std::move(clock) : portald::common::SteadyClock(portald::common::steadyNowNs))
    , m_indexWarnings(indexWarnings(m_clock))
{
    if (!connector)
    {
        throw std::runtime_error("IndexerConnectorAsync instance cannot be null");
    }
    m_connector = std::move(connector);
    m_room = m_connector->documentRoom();
    setMaxHits(maxHitsPerRequest);
}

KIndexerConnector::~KIndexerConnector() = default;

void KIndexerConnector::checkConfig(std::string_view jsonConfig)
{
    if (jsonConfig.empty())
    {
        throw std::runtime_error("Empty JSON configuration for IndexerConnector");
    }
    IndexerConnectorAsync::checkConfiguration(parseConfig(jsonConfig));
}

IIndexerConnectorAsync& KIndexerConnector::requireConnector() const
{
    if (!m_connector)
    {
        throw std::runtime_error("IndexerConnectorAsync is not initialized");
    }
    return *m_connector;
}

void KIndexerConnector::index(std::string_view index, std::string_view data)
{
    queue(index, data, {}, index.size() + base::utils::TIME_ORDERED_ID_SIZE + data.size());
}

void KIndexerConnector::indexHeld(std::string_view name,
                                  std::string_view data,
                                  search_bridge::TextKeeper keeper,
                                  uint64_t bytes)
{
    queue(name, data, keeper, name.size() + base::utils::TIME_ORDERED_ID_SIZE + bytes);
}

void KIndexerConnector::queue(std::string_view name,
                              std::string_view data,
                              search_bridge::TextKeeper keeper,
                              uint64_t counted)
{
    bool room = !roomRefuses(counted);
    // Another producer may take the room first: it is waited for again.
    while (room && !indexInside(name, data, keeper, counted))
    {
        room = waitForRoom(counted);
    }
    // Refused: a held text's hold is still this call's to give back.
    if (!room && keeper)
    {
        keeper.giveBack(1);
    }
}

bool KIndexerConnector::refusesForRoom(std::string_view name, uint64_t bytes)
{
    return roomRefuses(name.size() + base::utils::TIME_ORDERED_ID_SIZE + bytes);
}

bool KIndexerConnector::roomRefuses(uint64_t bytes)
{
    // With the indexer away the queue stays full and meets every event: such a document is
    // refused on the queue's room, which outlives the connector, without the gate, a call into
    // the connector or an id made for it.
    return m_room && !m_room->hasRoomFor(bytes) && !waitForRoom(bytes);
}

bool KIndexerConnector::waitForRoom(uint64_t bytes)
{
    if (m_indexing.closed())
    {
        noteShutDown();
        return false;
    }
    // An indexer that takes its bulks is waited for; one away refuses at once.
    if (!m_room->awaitRoomFor(bytes))
    {
        refused(QUEUE_FULL);
        return false;
    }
    return true;
}

// Out of line: the refusal above does not pay for this one's frame.
__attribute__((noinline)) bool KIndexerConnector::indexInside(std::string_view index,
                                                              std::string_view data,
                                                              search_bridge::TextKeeper keeper,
                                                              uint64_t bytes)
{
    const GateUse use(m_indexing);
    if (!use.entered())
    {
        if (keeper)
        {
            keeper.giveBack(1);
        }
        noteShutDown();
        return true;
    }
    try
    {
        // On the stack rather than in a string of its own: the queued document takes the one copy.
        std::array<char, base::utils::TIME_ORDERED_ID_SIZE> id;
        base::utils::writeTimeOrderedId(id);
        const std::string_view idText(id.data(), id.size());
        if (keeper ? m_connector->tryIndexHeld(index, idText, data, keeper, bytes)
                   : m_connector->tryIndexDataStream(index, idText, data))
        {
            return true;
        }
        // The room may have gone meanwhile: waited for again where there is a room to wait on,
        // the keeper's hold still the caller's.
        if (m_room)
        {
            return false;
        }
        if (keeper)
        {
            keeper.giveBack(1);
        }
        refused(QUEUE_FULL);
    }
    catch (const std::exception& e)
    {
        // A throwing queue gave the hold back.
        refused(e.what());
    }
    return true;
}

void KIndexerConnector::refused(const char* reason)
{
    // Counted in the dropped events; the warning comes once a minute with the count.
    auto& next = t_nextAsk;
    if (next.connector != m_id)
    {
        next = NextAsk {m_id, &refusalsOfThisThread()};
    }
    // Only this thread writes its count: no locked instruction for a refusal.
    next.refusals->store(next.refusals->load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (next.skip != 0)
    {
        --next.skip;
        return;
    }
    askReport(reason);
}

std::atomic<uint64_t>& KIndexerConnector::refusalsOfThisThread()
{
    std::lock_guard lock(m_refusalsMutex);
    // A thread that comes back to this connector (or one given a gone thread's id) counts on.
    auto& count = m_refusals[std::this_thread::get_id()];
    if (!count)
    {
        count = std::make_unique<std::atomic<uint64_t>>(0);
    }
    return *count;
}

uint64_t KIndexerConnector::refusedSum() const
{
    std::lock_guard lock(m_refusalsMutex);
    uint64_t total = 0;
    for (const auto& [thread, count] : m_refusals)
    {
        total += count->load(std::memory_order_relaxed);
    }
    return total;
}

__attribute__((noinline)) void KIndexerConnector::askReport(const char* reason)
{
    auto& next = t_nextAsk;
    const auto now = m_clock();
    if (now < next.at)
    {
        next.unread = std::min(kMostUnread, next.unread * 2 + 1);
        next.skip = next.unread;
        return;
    }
    next.at = now + kAskEveryNs;
    next.unread = 0;
    const auto answer = m_indexWarnings->record(now);
    if (!answer.report)
    {
        return;
    }
    const auto total = refusedSum();
    const uint64_t failures = total - m_reportedRefusals.exchange(total);
    if (failures <= 1)
    {
        LOG_WARNING("[indexer-connector] Error indexing data: {}", reason);
    }
    else if (answer.secondsSincePrevious <= 0)
    {
        LOG_WARNING("[indexer-connector] Error indexing data: {} ({} documents dropped {})",
                    reason,
                    failures,
                    answer.windowText());
    }
    else
    {
        // The rate tells a passing burst from an indexer that cannot keep up.
        LOG_WARNING("[indexer-connector] Error indexing data: {} ({} documents dropped {}, {:.1f} a second)",
                    reason,
                    failures,
                    answer.windowText(),
                    static_cast<double>(failures) / static_cast<double>(answer.secondsSincePrevious));
    }
}

uint64_t KIndexerConnector::getQueueSize() const
{
    std::shared_lock lock(m_mutex);
    return m_connector ? m_connector->getQueueSize() : 0;
}

uint64_t KIndexerConnector::getDroppedEvents() const
{
    std::shared_lock lock(m_mutex);
    return m_connector ? m_connector->getDroppedEvents() + refusedSum() : 0;
}

uint64_t KIndexerConnector::getRequeuedEvents() const
{
    std::shared_lock lock(m_mutex);
    return m_connector ? m_connector->getRequeuedEvents() : 0;
}

uint64_t KIndexerConnector::getDeduplicatedEvents() const
{
    std::shared_lock lock(m_mutex);
    return m_connector ? m_connector->getDeduplicatedEvents() : 0;
}

void KIndexerConnector::requestShutdown()
{
    m_shutdown.store(true);
    LOG_INFO("[indexer-connector] Shutdown requested");
}

void KIndexerConnector::shutdown()
{
    LOG_INFO("[indexer-connector] Shutdown initiated");
    m_shutdown.store(true);
    m_indexing.close();
    std::unique_lock lock(m_mutex);
    m_connector.reset();
}
} // namespace kiconnector
