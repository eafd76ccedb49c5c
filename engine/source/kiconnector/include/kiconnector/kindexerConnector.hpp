// The engine's indexer gateway over the indexer-connector library: queued indexing with
// counted refusals, paged content and IOC queries, and a shutdown that waits for users.
#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include <kiconnector/config.hpp>
#include <kiconnector/ikindexerConnector.hpp>
#include <kiconnector/useGate.hpp>
#include <kelto_clock/steadyClock.hpp>
#include <search_bridge/logFunction.hpp>

namespace portald::common
{
class LogThrottle;
}

namespace search_bridge
{
class DocumentRoom;
}

namespace kiconnector
{
class IIndexerConnectorAsync;

class KIndexerConnector final : public IKIndexerConnector
{
public:
    // The library logs through the engine's log. Throws std::runtime_error for an empty or
    // non-JSON text; the library's own refusal passes through.
    KIndexerConnector(std::string_view jsonConfig, std::size_t maxHitsPerRequest);
    KIndexerConnector(const Config& config, const search_bridge::LogFunction& logFunction,
                      std::size_t maxHitsPerRequest);
    // Takes over any implementation; the clock paces the index failure warning.
    KIndexerConnector(std::unique_ptr<IIndexerConnectorAsync> connector, std::size_t maxHitsPerRequest,
                      portald::common::SteadyClock clock = portald::common::steadyNowNs);
    ~KIndexerConnector() override;

    // Throws what the first constructor would for that text (the library's refusal of a host
    // or a certificate file included), without connecting or starting anything.
    static void checkConfig(std::string_view jsonConfig);

    void index(std::string_view index, std::string_view data) override;
    bool refusesForRoom(std::string_view name, uint64_t bytes) override;
    void indexHeld(std::string_view name, std::string_view data, search_bridge::TextKeeper keeper, uint64_t bytes) override;

    std::optional<PolicyResources> getPolicy(std::string_view space,
                                             std::optional<std::string_view> consumer) override;
    std::optional<PolicyHashStatus> getPolicyHashAndEnabled(std::string_view space,
                                                            std::optional<std::string_view> consumer) override;
    bool spaceExists(std::string_view space) override;
    bool iocDataIndexExists() override;
    std::optional<std::map<std::string, std::string>>
    getIocTypeHashes(std::optional<std::string_view> consumer) override;
    std::optional<BatchCount> streamIocsByType(std::string_view iocType,
                                               std::size_t batchSize,
                                               const IocCallback& onIoc,
                                               std::optional<std::string_view> consumer) override;
    bool isConsumerReadyForSync(std::string_view consumer) override;
    json::Json getRemoteSettings() override;

    uint64_t getQueueSize() const override;
    uint64_t getDroppedEvents() const override;
    uint64_t getRequeuedEvents() const override;
    uint64_t getDeduplicatedEvents() const;

    // Running queries end at their next page.
    void requestShutdown();
    // Waits for running operations and destroys the library connector.
    void shutdown();

private:
    using OnDocument = std::function<void(const json::Json&)>;

    bool indexExists(std::string_view index);
    std::optional<BatchCount> queryByBatches(std::string_view index,
                                             std::string_view query,
                                             std::size_t batchSize,
                                             const OnDocument& onDocument,
                                             std::optional<std::string_view> sourceFilter,
                                             std::optional<std::string_view> consumer);
    IIndexerConnectorAsync& requireConnector() const;
    // A document not queued: counted, and logged once a minute with the count and its rate.
    void refused(const char* reason);
    // The throttle's look at a refusal, made once in a while: the count goes into a report once a minute.
    void askReport(const char* reason);
    // Queues the document, copied or held by `keeper`, counting `counted` bytes against the
    // room; what is refused is counted, and its hold given back.
    void queue(std::string_view name, std::string_view data, search_bridge::TextKeeper keeper, uint64_t counted);
    // Whether the queue's room refuses a document of that many bytes (after a wait while the
    // indexer takes its bulks), counted as refused.
    bool roomRefuses(uint64_t bytes);
    // Waits while the indexer takes its bulks; false, the document refused and counted, when
    // no room comes.
    bool waitForRoom(uint64_t bytes);
    // Queues the document, held by `keeper` when it has one. False when the queue refused it
    // for want of room, which there is to wait on: the hold is then still the caller's.
    bool indexInside(std::string_view index, std::string_view data, search_bridge::TextKeeper keeper, uint64_t bytes);
    void setMaxHits(std::size_t maxHitsPerRequest);

    std::unique_ptr<IIndexerConnectorAsync> m_connector;
    // The connector's queue room, kept past its shutdown: a refusal is decided on it alone.
    std::shared_ptr<const search_bridge::DocumentRoom> m_room;
    mutable std::shared_mutex m_mutex;
    // What indexing takes instead of the lock: the workers index every event.
    UseGate m_indexing;
    std::size_t m_maxHitsPerRequest {1};
    std::atomic<bool> m_shutdown {false};
    // Refusals, a count a thread that refused, written by that thread alone and summed on read.
    std::atomic<uint64_t>& refusalsOfThisThread();
    uint64_t refusedSum() const;
    mutable std::mutex m_refusalsMutex;
    std::map<std::thread::id, std::unique_ptr<std::atomic<uint64_t>>> m_refusals;
    std::atomic<uint64_t> m_reportedRefusals {0};
    // Tells the threads' next look at the throttle apart from another connector's.
    const uint64_t m_id;
    portald::common::SteadyClock m_clock;
    std::unique_ptr<portald::common::LogThrottle> m_indexWarnings;
};
} // namespace kiconnector
