// Answers the agents' "/control" start-up, keep-alive and shutdown messages: checks,
// registry updates, database-daemon writes, group reads, pending tasks and config hashes.
#include <portald/control/controlHandler.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include <socket_vocabulary/kdb_vocabulary.h>
#include <portald/control/version.hpp>
#include <line_format/logText.hpp>

#include "groupKey.hpp"
#include "membershipGeneration.hpp"
#include "throttledLog.hpp"

namespace portald::control
{
namespace
{
// Keeps two records of an agent in step, an in-memory registry entry and the manager database, and
// builds the JSON answers from the entry. A start-up reads the agent's groups and stores them in
// the entry. A keep-alive with recently read groups goes straight to processNotify and then
// notifyReply; otherwise it first passes through notifyGeneration and, if needed, notifyGroups.
// These stages run as callbacks of the database and task clients, so each carries the entry, the
// request data and the reply along, and both clients must stop before the handler's members are
// destroyed. A background thread evicts old registry entries meanwhile.
constexpr std::chrono::seconds kEvictionPeriod {300};
// A DNS name, the longest IPv6 text, and a cap on the other host fields.
constexpr std::size_t kMaxHostname = 255;
constexpr std::size_t kMaxIp = 45;
constexpr std::size_t kMaxHostText = 128;

const Log::LogFn& logger()
{
    // Built on first use and only once even with concurrent callers, so it does not depend on the
    // order in which source files initialise their globals.
    static const Log::LogFn instance("kelto-manager-portald:control-handler");
    return instance;
}

// Whole seconds of the wall clock, used for the times kept in registry entries. It can jump when
// the system clock is set, which is why the eviction thread waits on the steady clock instead.
std::int64_t wallSeconds()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

std::string compact(const nlohmann::json& document)
{
    // Texts that are not UTF-8 are replaced rather than refused: an answer is always sent.
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

HttpResponse jsonAnswer(std::int32_t status, const nlohmann::json& body)
{
    return {status, compact(body)};
}

// The answer while kelto-manager-db does not answer; `line` (count, window) is logged
// through the caller's throttle.
HttpResponse kdbUnavailable(common::LogThrottle& throttle, const char* line)
{
    // `line` is used as the format string, so it must hold one %llu and then one %s, in that
    // order. The 503 answer is returned whether or not the throttle lets the line through.
    throttled(throttle,
              [line](unsigned long long count, const std::string& window)
              { Log::error(logger(), line, KELTO_LOG_SITE, count, window.c_str()); });
    return jsonAnswer(503, {{"dependency", "kelto-db"}, {"error", "dependency_unavailable"}});
}

// Sizes are counted in bytes and the limit itself still passes: a hostname of 255 bytes is
// accepted, one of 256 is refused.
bool hostTooLong(const HostInfo& host)
{
    return host.hostname.size() > kMaxHostname || host.ip.size() > kMaxIp ||
           host.architecture.size() > kMaxHostText || host.osName.size() > kMaxHostText ||
           host.osVersion.size() > kMaxHostText || host.osPlatform.size() > kMaxHostText ||
           host.osType.size() > kMaxHostText;
}

// The database may know no group for an agent. Replacing the empty list here means that groups
// stored after a successful read hold at least one name.
std::vector<std::string> orDefault(std::vector<std::string> groups)
{
    if (groups.empty())
    {
        groups.emplace_back("default");
    }
    return groups;
}

// Entries are shared as pointers to const and may be held by callbacks still under way, so a
// change is made on a copy that then takes the old entry's place. With no current entry the copy
// starts from a default one.
std::shared_ptr<AgentEntry> copyOf(const std::shared_ptr<const AgentEntry>& current)
{
    return current ? std::make_shared<AgentEntry>(*current) : std::make_shared<AgentEntry>();
}

void markSeen(AgentEntry& entry, std::int64_t now)
{
    entry.lastSeen = now;
    // Zero stands for "not seen yet", so firstSeen is set once. An agent seen at 100 and again at
    // 160 keeps firstSeen 100 and gets lastSeen 160.
    if (entry.firstSeen == 0)
    {
        entry.firstSeen = now;
    }
}

// The database write a keep-alive leads to. processNotify picks it inside the registry update and
// carries it out after the update has returned.
enum class Write
{
    None,
    Keepalive,
    AgentData,
};
} // namespace

class ControlHandler::Impl
{
public:
    // The metrics are held by reference and must outlive the handler, while the configuration is
    // copied. m_generation is built from the member m_kdbClient, as the parameter has been moved
    // from by then, so m_kdbClient has to stay declared before it.
    Impl(std::shared_ptr<AgentRegistry> registry,
         std::shared_ptr<KeltoDBClient> kdbClient,
         std::shared_ptr<TaskClient> taskClient,
         std::shared_ptr<HashCache> hashCache,
         std::shared_ptr<common::VdClient> vdClient,
         ControlMetrics& metrics,
         const Config& config)
        : m_registry(std::move(registry))
        , m_kdbClient(std::move(kdbClient))
        , m_generation(m_kdbClient, std::chrono::seconds(config.groupsRefreshIntervalSec))
        , m_taskClient(std::move(taskClient))
        , m_hashCache(std::move(hashCache))
        , m_vdClient(std::move(vdClient))
        , m_metrics(metrics)
        , m_config(config)
    {
        // Started in the body, when all members exist: the loop uses the mutex and the condition
        // variable, which are declared after the thread itself.
        m_evictionThread = std::thread([this] { evictionLoop(); });
    }

    ~Impl()
    {
        {
            // Setting the flag under the mutex closes the gap between the loop's test of the flag
            // and its going to sleep; without it the wake-up could be missed and the join could
            // last a whole eviction period. The lock is released before the join because the loop
            // needs it to leave its wait.
            std::lock_guard lock(m_evictionMutex);
            m_stopRequested = true;
        }
        m_evictionWakeup.notify_all();
        m_evictionThread.join();
        // Their workers run this handler's continuations: they end before the state below goes.
        if (m_kdbClient)
        {
            m_kdbClient->stop();
        }
        if (m_taskClient)
        {
            m_taskClient->stop();
        }
    }

    // An accepted version leads to a group read, and the agent is answered from startupGroups when
    // that read ends. A refused one is answered here, without touching the registry.
    void handleStartup(std::uint32_t agentId, const StartupData& data, Reply reply)
    {
        countOne(m_metrics.startup);
        const bool valid = isValidVersion(data.version);
        const bool newer = valid && isNewerVersion(data.version, m_config.managerVersion);
        // A newer version than the manager's passes only with allowHigherVersions, but a malformed
        // one is refused whatever that setting says.
        if (valid && (m_config.allowHigherVersions || !newer))
        {
            // Any generation obtained before the read was sent stands for what it reads.
            m_kdbClient->getAgentGroups(
                agentId,
                [this, agentId, version = canonicalVersion(data.version), generation = m_generation.known(),
                 reply = std::move(reply)](SocketError error, std::vector<std::string> groups)
                { startupGroups(agentId, version, generation, reply, error, std::move(groups)); });
            return;
        }
        static common::LogThrottle rejections;
        throttled(rejections,
                  [&](unsigned long long count, const std::string& window)
                  {
                      Log::warning(logger(),
                                   "Agent %u rejected for invalid version '%s' (manager=%s, allow_higher=%d): %llu "
                                   "rejection(s) %s.",
                                   KELTO_LOG_SITE, agentId, common::boundedLogText(data.version).c_str(),
                                   m_config.managerVersion.c_str(), m_config.allowHigherVersions ? 1 : 0, count,
                                   window.c_str());
                  });
        // The refusal is also recorded in the database, with "N/A" in place of text that is not a
        // valid version. The result is ignored, since the agent's answer does not depend on it.
        m_kdbClient->updateStatusCode(agentId, AgentStatusCode::InvalidVersion,
                                      valid ? canonicalVersion(data.version) : "N/A", "", startupSyncStatus(),
                                      [](SocketError) {});
        // A well-formed version that is too new gets 409, a malformed one 400; both carry the same
        // error name.
        reply(jsonAnswer(valid ? 409 : 400, {{"error", "invalid_version"}}));
    }

    // Host fields and version are checked before anything is stored, so a refused keep-alive does
    // not even refresh lastSeen. What passes goes on with the registry entry as it is now, which
    // may be null for an unknown agent.
    void handleNotify(std::uint32_t agentId, const NotifyData& data, Reply reply)
    {
        countOne(m_metrics.notify);
        if (data.hostInfoInvalid || (data.host && hostTooLong(*data.host)))
        {
            static common::LogThrottle invalidHost;
            throttled(invalidHost,
                      [&](unsigned long long count, const std::string& window)
                      {
                          Log::warning(logger(), "Agent %u notify rejected for invalid host info: %llu rejection(s) %s.",
                                       KELTO_LOG_SITE, agentId, count, window.c_str());
                      });
            reply(jsonAnswer(400, {{"error", "invalid_host_info"}}));
            return;
        }
        // The version goes to the database: only in the form a start-up accepts.
        if (!data.version.empty() && !isValidVersion(data.version))
        {
            static common::LogThrottle invalidVersion;
            throttled(invalidVersion,
                      [&](unsigned long long count, const std::string& window)
                      {
                          Log::warning(logger(), "Agent %u notify rejected for invalid version '%s': %llu rejection(s) %s.",
                                       KELTO_LOG_SITE, agentId, common::boundedLogText(data.version).c_str(), count,
                                       window.c_str());
                      });
            reply(jsonAnswer(400, {{"error", "invalid_version"}}));
            return;
        }
        const auto entry = m_registry->get(agentId);
        const auto now = wallSeconds();
        // With an interval of 60 and groups read at 1000, the entry is still fresh at 1059 and
        // stale at 1060. If the clock was set back, the negative difference turns into a huge
        // unsigned number, so the entry counts as stale too.
        const bool stale =
            !entry || static_cast<std::uint64_t>(now - entry->groupsReadAt) >= m_config.groupsRefreshIntervalSec;
        if (!stale)
        {
            processNotify(agentId, entry, data, now, std::move(reply));
            return;
        }
        // `data` is a reference to the caller's object, and the capture copies it because the
        // callback may run after this method has returned. The lambda is mutable so that the reply
        // can be moved on to the next stage.
        m_generation.current(
            [this, agentId, entry, data, now, reply = std::move(reply)](SocketError error,
                                                                         std::uint64_t generation) mutable
            { notifyGeneration(agentId, entry, data, now, std::move(reply), error, generation); });
    }

    // Creates an entry if the agent has none, so a shutdown can leave an entry whose groups were
    // never read.
    void handleShutdown(std::uint32_t agentId, Reply reply)
    {
        countOne(m_metrics.shutdown);
        if (Log::hasLogFunction())
        {
            Log::debug(logger(), "Agent %u: shutdown received, updating registry and kdb.", KELTO_LOG_SITE, agentId);
        }
        const auto now = wallSeconds();
        m_registry->update(agentId,
                           [now](const std::shared_ptr<const AgentEntry>& current)
                           {
                               auto next = copyOf(current);
                               markSeen(*next, now);
                               return next;
                           });
        // Answered before the database write is issued, so the agent neither waits for the
        // database nor learns whether the write worked.
        reply(jsonAnswer(200, nlohmann::json::object()));
        m_kdbClient->updateConnectionStatus(agentId, AgentStatusCode::Shutdown,
                                            kdb_vocabulary::connection_status::kDisconnected, startupSyncStatus(),
                                            [](SocketError) {});
    }

private:
    // Shared by the start-up, refusal and shutdown writes: a worker node asks for a sync, other
    // nodes report the agent as synced. Keep-alive and full-data writes choose their own worker
    // status in processNotify.
    std::string startupSyncStatus() const
    {
        return m_config.workerNode ? kdb_vocabulary::sync_status::kSyncReqStatus : kdb_vocabulary::sync_status::kSynced;
    }

    // Runs as the callback of the group read. On failure the registry stays as it was and the
    // agent gets a 503; there is no fallback to cached groups as there is for a keep-alive.
    void startupGroups(std::uint32_t agentId, const std::string& version, std::optional<std::uint64_t> generation,
                       const Reply& reply, SocketError error, std::vector<std::string> received)
    {
        if (error != SocketError::Ok)
        {
            static common::LogThrottle unavailable;
            reply(kdbUnavailable(unavailable,
                                 "Cannot serve /control startup: kelto-manager-db is not answering, so this agent's "
                                 "groups cannot be read (%llu failure(s) %s). Agents are being told to retry; "
                                 "check that kelto-manager-db is running."));
            return;
        }
        const auto groups = orDefault(std::move(received));
        if (Log::hasLogFunction())
        {
            Log::debug(logger(), "Agent %u startup: version=%s, groups=%s.", KELTO_LOG_SITE, agentId,
                       common::boundedLogText(version).c_str(), common::boundedLogText(groupKey(groups)).c_str());
        }
        const auto now = wallSeconds();
        m_registry->update(agentId,
                           [&](const std::shared_ptr<const AgentEntry>& current)
                           {
                               auto next = copyOf(current);
                               next->groups = groups;
                               next->groupsReadAt = now;
                               // This number was taken before the groups were read. If membership
                               // changed in between, the stored number is the older one and a
                               // later check reads the groups again; a number taken after the read
                               // could mark old groups as current.
                               next->groupsGeneration = generation;
                               // Makes the next keep-alive due for a database write at once, since
                               // the current time minus zero exceeds any ordinary throttle. This
                               // matters because the write below sets the connection status to
                               // pending, and the keep-alive's write sets it to active.
                               next->lastKeepaliveWrite = 0;
                               markSeen(*next, now);
                               return next;
                           });
        m_kdbClient->updateStatusCode(agentId, AgentStatusCode::Accepted, version,
                                      kdb_vocabulary::connection_status::kPending, startupSyncStatus(),
                                      [](SocketError) {});
        nlohmann::json body = nlohmann::json::object();
        body["agent"] = {{"groups", groups}};
        body["cluster"] = {{"name", m_config.clusterName}};
        body["limits"] = m_config.limits;
        reply(jsonAnswer(200, body));
    }

    // The groups are read again only when the generation moved since they were read, or when it
    // cannot be read. A generation read that timed out stands for a group read that would: a
    // keep-alive waits for one deadline at most.
    void notifyGeneration(std::uint32_t agentId, const std::shared_ptr<const AgentEntry>& entry,
                          const NotifyData& data, std::int64_t now, Reply reply, SocketError error,
                          std::uint64_t value)
    {
        // Passed on as a failed group read: notifyGroups then uses the cached entry, or answers
        // 503 if there is none.
        if (error == SocketError::Timeout)
        {
            notifyGroups(agentId, entry, data, now, std::nullopt, std::move(reply), error, {});
            return;
        }
        // Errors other than a timeout leave the number empty and still lead to a group read.
        // Groups stored without a number cannot match later, so the next check reads them again.
        const auto generation = error == SocketError::Ok ? std::optional(value) : std::nullopt;
        // The first test is needed because two empty optionals compare equal: without it, an
        // unreadable generation would match groups stored without one. With 7 stored, a current 7
        // keeps the groups and an 8 reads them again. groupsReadAt is not moved here, so following
        // keep-alives come through this check as well.
        if (generation && entry && entry->groupsGeneration == generation)
        {
            processNotify(agentId, entry, data, now, std::move(reply));
            return;
        }
        m_kdbClient->getAgentGroups(
            agentId,
            [this, agentId, entry, data, now, generation, reply = std::move(reply)](
                SocketError error, std::vector<std::string> groups) mutable
            { notifyGroups(agentId, entry, data, now, generation, std::move(reply), error, std::move(groups)); });
    }

    // `carried` is the entry seen when the keep-alive arrived, null for an unknown agent. It
    // decides whether a failed read can be survived: with it the old groups are used and a warning
    // is logged, without it the agent gets a 503.
    void notifyGroups(std::uint32_t agentId, const std::shared_ptr<const AgentEntry>& carried, const NotifyData& data,
                      std::int64_t now, std::optional<std::uint64_t> generation, Reply reply, SocketError error,
                      std::vector<std::string> received)
    {
        const bool fresh = error == SocketError::Ok;
        if (!fresh && !carried)
        {
            static common::LogThrottle unavailable;
            reply(kdbUnavailable(unavailable,
                                 "Cannot serve /control notify: kelto-manager-db is not answering and this agent "
                                 "has no cached group membership to fall back on (%llu failure(s) %s). Agents are "
                                 "being told to retry; check that kelto-manager-db is running."));
            return;
        }
        if (!fresh)
        {
            static common::LogThrottle readFailures;
            throttled(readFailures,
                      [](unsigned long long count, const std::string& window)
                      {
                          Log::warning(logger(), "Failed to get agent groups from kdb for notify: %llu failure(s) %s.",
                                       KELTO_LOG_SITE, count, window.c_str());
                      });
        }
        const auto groups = fresh ? orDefault(std::move(received)) : std::vector<std::string>();
        const auto entry = m_registry->update(agentId,
                                              [&](const std::shared_ptr<const AgentEntry>& current)
                                              {
                                                  // The registry's current entry wins, as another
                                                  // message may have changed it during the read. The
                                                  // carried one steps in if the entry was evicted
                                                  // meanwhile, so its groups are not lost.
                                                  auto next = copyOf(current ? current : carried);
                                                  // After a failed read, groups, read time and
                                                  // generation stay untouched. The entry therefore
                                                  // remains stale and the next keep-alive tries again.
                                                  if (fresh)
                                                  {
                                                      next->groups = groups;
                                                      next->groupsReadAt = now;
                                                      next->groupsGeneration = generation;
                                                  }
                                                  markSeen(*next, now);
                                                  return next;
                                              });
        processNotify(agentId, entry, data, now, std::move(reply));
    }

    // Every keep-alive that is not refused ends up here. It marks the agent as seen, decides on at
    // most one database write, sends it without waiting for the result and then asks for the
    // pending tasks.
    void processNotify(std::uint32_t agentId, const std::shared_ptr<const AgentEntry>& given, const NotifyData& data,
                       std::int64_t now, Reply reply)
    {
        Write write = Write::None;
        const auto throttle = static_cast<std::uint64_t>(m_config.keepaliveThrottleSec);
        // The choice is made in the same update that records the write time, so both rest on the
        // same entry. `write` is read right after the call, so the callback must have run by then.
        const auto entry = m_registry->update(
            agentId,
            [&](const std::shared_ptr<const AgentEntry>& current)
            {
                auto next = copyOf(current ? current : given);
                markSeen(*next, now);
                // With a throttle of 60 and a last write at 1000, a keep-alive at 1059 writes
                // nothing and one at 1060 does. A throttle of 0 makes every keep-alive due.
                const bool due = static_cast<std::uint64_t>(now - next->lastKeepaliveWrite) >= throttle;
                // The first host information goes out regardless of the throttle. It also sets the
                // write time, because a full write covers the keep-alive; later host information
                // waits until a write is due.
                if (data.host && !next->hostInfoWritten)
                {
                    next->lastKeepaliveWrite = now;
                    next->hostInfoWritten = true;
                    write = Write::AgentData;
                }
                else if (due)
                {
                    next->lastKeepaliveWrite = now;
                    write = data.host ? Write::AgentData : Write::Keepalive;
                }
                return next;
            });
        if (write == Write::Keepalive)
        {
            if (Log::hasLogFunction())
            {
                Log::debugVerbose(logger(), "Agent %u: writing keepalive to kdb.", KELTO_LOG_SITE, agentId);
            }
            m_kdbClient->updateKeepalive(agentId, kdb_vocabulary::connection_status::kActive,
                                         m_config.workerNode ? kdb_vocabulary::sync_status::kSyncReqKeepalive
                                                             : kdb_vocabulary::sync_status::kSynced,
                                         [](SocketError) {});
        }
        else if (write == Write::AgentData)
        {
            if (Log::hasLogFunction())
            {
                Log::debugVerbose(logger(), "Agent %u: writing full agent data to kdb.", KELTO_LOG_SITE, agentId);
            }
            // AgentData is chosen only when data.host is set, which is what makes the dereference
            // below valid.
            m_kdbClient->updateAgentData(agentId, canonicalVersion(data.version),
                                         kdb_vocabulary::connection_status::kActive,
                                         m_config.workerNode ? kdb_vocabulary::sync_status::kSyncReq
                                                             : kdb_vocabulary::sync_status::kSynced,
                                         &*data.host, [](SocketError) {});
        }
        // The captured shared pointer keeps this entry alive until the answer is built, even if
        // the registry replaces or evicts it in the meantime.
        m_taskClient->getPendingTasks(
            agentId,
            [this, agentId, entry, reply = std::move(reply)](SocketError error, std::vector<Task> tasks)
            { notifyReply(agentId, *entry, reply, error, tasks); });
    }

    void notifyReply(std::uint32_t agentId, const AgentEntry& entry, const Reply& reply, SocketError error,
                     const std::vector<Task>& tasks)
    {
        // A failed fetch does not fail the keep-alive: the answer is still a 200 with whatever
        // tasks were passed in. Stopped is left out of the log because it comes from the client
        // being shut down, not from a failing fetch.
        if (error != SocketError::Ok && error != SocketError::Stopped)
        {
            static common::LogThrottle fetchFailures;
            throttled(fetchFailures,
                      [agentId](unsigned long long count, const std::string& window)
                      {
                          Log::debug(logger(), "Agent %u: pending-task fetch failed, answering with no tasks: %llu "
                                               "failure(s) %s.",
                                     KELTO_LOG_SITE, agentId, count, window.c_str());
                      });
        }
        // Groups "web" and "db" give the key "web,db", which serves as the token and selects the
        // file to hash. An entry without groups gives an empty key, so the hash is "0" and the
        // token "default" while the group list stays empty.
        const auto key = groupKey(entry.groups);
        nlohmann::json body = nlohmann::json::object();
        body["agent"] = {{"config_hash", configHashOf(key)},
                         {"config_token", key.empty() ? std::string("default") : key},
                         {"groups", entry.groups}};
        body["settings_hash"] = m_hashCache->getSettingsHash();
        // Three outcomes are told apart: no provider leaves the field out, a provider without a
        // value gives null, and otherwise the value is sent.
        if (m_config.caGenerationProvider)
        {
            const auto generation = m_config.caGenerationProvider();
            body["ca_generation"] = generation ? nlohmann::json(*generation) : nlohmann::json();
        }
        auto list = nlohmann::json::array();
        for (const auto& task : tasks)
        {
            list.push_back({{"payload", task.payload}, {"task_id", task.taskId}, {"task_type", task.taskType}});
        }
        body["tasks"] = std::move(list);
        // The client is optional. The offset appears only if there is a client and its feed is
        // enabled, so a missing field means there is no feed to follow.
        if (m_vdClient)
        {
            const auto feed = m_vdClient->getFeedState();
            if (feed.enabled)
            {
                body["vd_feed_offset"] = feed.offset;
            }
        }
        reply(jsonAnswer(200, body));
    }

    // "0" when the groups name no file or the file cannot be hashed.
    std::string configHashOf(const std::string& groupKey)
    {
        const auto path = m_hashCache->getMergedMgPath(groupKey);
        const auto hash = path.empty() ? std::string() : m_hashCache->getConfigHash(path);
        return hash.empty() ? std::string("0") : hash;
    }

    // Sweeps the registry once per period, the first time one full period after the start. The
    // predicate makes the wait go on after a spurious wake-up.
    void evictionLoop()
    {
        std::unique_lock lock(m_evictionMutex);
        while (!m_stopRequested)
        {
            const auto deadline = std::chrono::steady_clock::now() + kEvictionPeriod;
            m_evictionWakeup.wait_until(lock, deadline, [this] { return m_stopRequested.load(); });
            if (m_stopRequested)
            {
                return;
            }
            // The sweep runs without the mutex so that the destructor can set the stop flag during
            // it. The flag is tested again under the lock before the next wait.
            lock.unlock();
            m_registry->evictExpiredEntries(m_config.registryMaxAgeSec);
            lock.lock();
        }
    }

    std::shared_ptr<AgentRegistry> m_registry;
    std::shared_ptr<KeltoDBClient> m_kdbClient;
    MembershipGeneration m_generation;
    std::shared_ptr<TaskClient> m_taskClient;
    std::shared_ptr<HashCache> m_hashCache;
    std::shared_ptr<common::VdClient> m_vdClient;
    ControlMetrics& m_metrics;
    // Read without a lock by callbacks on several threads, which relies on it staying const.
    const Config m_config;
    std::atomic<bool> m_stopRequested {false};
    std::thread m_evictionThread;
    std::mutex m_evictionMutex;
    std::condition_variable m_evictionWakeup;
};

ControlHandler::ControlHandler(std::shared_ptr<AgentRegistry> registry,
                               std::shared_ptr<KeltoDBClient> kdbClient,
                               std::shared_ptr<TaskClient> taskClient,
                               std::shared_ptr<HashCache> hashCache,
                               std::shared_ptr<common::VdClient> vdClient,
                               ControlMetrics& metrics,
                               const Config& config)
    : m_impl(std::make_unique<Impl>(std::move(registry), std::move(kdbClient), std::move(taskClient),
                                    std::move(hashCache), std::move(vdClient), metrics, config))
{
}

// Defined here because destroying the unique_ptr needs the complete Impl type. It blocks until the
// eviction thread has ended and both clients have been stopped.
ControlHandler::~ControlHandler() = default;

void ControlHandler::handleStartup(std::uint32_t agentId, const StartupData& data, Reply reply)
{
    m_impl->handleStartup(agentId, data, std::move(reply));
}

void ControlHandler::handleNotify(std::uint32_t agentId, const NotifyData& data, Reply reply)
{
    m_impl->handleNotify(agentId, data, std::move(reply));
}

void ControlHandler::handleShutdown(std::uint32_t agentId, const ShutdownData&, Reply reply)
{
    m_impl->handleShutdown(agentId, std::move(reply));
}

} // namespace portald::control
