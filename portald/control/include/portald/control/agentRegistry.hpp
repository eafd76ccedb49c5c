// AgentRegistry of agentRegistry.cpp, owned by the facade and shared with the routes.
#pragma once
// The in-memory table of agents seen on "/control", written by the control handler and
// read by the download route and the facade's metrics.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace portald::control
{

/// What the module knows of one agent seen on "/control"; never changed in place.
struct AgentEntry
{
    std::vector<std::string> groups;
    std::int64_t groupsReadAt {0};       ///< wall-clock seconds; 0: never read
    /// The database's membership generation obtained before `groups` were read; nothing when unknown.
    std::optional<std::uint64_t> groupsGeneration;
    std::int64_t lastKeepaliveWrite {0}; ///< last update forwarded to the database daemon
    std::int64_t lastSeen {0};
    std::int64_t firstSeen {0};
    bool hostInfoWritten {false};
};

/// Agents by id in eight shards (id modulo 8), one reader-writer lock each.
class AgentRegistry
{
public:
    using Updater = std::function<std::shared_ptr<AgentEntry>(std::shared_ptr<const AgentEntry>)>;

    std::shared_ptr<const AgentEntry> get(std::uint32_t agentId) const;
    std::uint64_t size() const;

    /// Runs fn under the shard's exclusive lock: fn must be short and must not call the registry.
    /// A null result leaves the entry as it was; the entry current afterwards is returned.
    std::shared_ptr<const AgentEntry> update(std::uint32_t agentId, const Updater& fn);

    /// Removes agents silent for more than maxAgeSeconds; entries without a time or with one in
    /// the future stay.
    void evictExpiredEntries(std::uint64_t maxAgeSeconds);

private:
    static constexpr std::size_t kShards = 8;

    struct Shard
    {
        mutable std::shared_mutex mutex;
        std::unordered_map<std::uint32_t, std::shared_ptr<const AgentEntry>> entries;
    };

    std::array<Shard, kShards> m_shards;
};

} // namespace portald::control
