// Keystore of keystore.cpp, built by the facade over client.keys for the auth middleware.
#pragma once
// The client.keys-backed agent keystore the module hands to the auth middleware;
// the diagnostics read its load counters.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <jwt_profile/secureBytes.hpp>
#include <portald/auth/agentKeyEntry.hpp>
#include <portald/auth/agentKeystore.hpp>
#include <portald/auth/sourceOptions.hpp>
#include <log_throttle/logThrottle.hpp>

namespace portald::auth
{

class WatchedFile;

/// The module's read-only view of the agent key file, following its rewrites.
class Keystore final : public IAgentKeystore
{
public:
    using AgentEntry = AgentKeyEntry;

    Keystore(std::string path, int refreshSeconds, SourceOptions options = {});
    ~Keystore() override;

    std::optional<AgentKeyMatch> lookup(std::uint32_t agentId, std::string_view peerAddress) const override;

    bool readable() const { return m_readable.load(); }
    std::int64_t agentsLoaded() const { return m_agentsLoaded.load(); }
    std::int64_t entriesSkipped() const { return m_entriesSkipped.load(); }
    std::uint64_t reloadsTotal() const { return m_reloadsTotal.load(); }
    std::uint64_t reloadFailuresTotal() const { return m_reloadFailuresTotal.load(); }

private:
    using Table = std::unordered_map<std::uint32_t, AgentEntry>;

    /// Agents entered with a usable key; -1 unreadable, -2 kept changing.
    int reload();
    void onFileChanged();

    mutable std::mutex m_tableMutex;
    Table m_table;
    common::LogThrottle m_failures;
    int m_lastError {0}; // errno of the last unreadable load, under the reload mutex
    std::atomic<bool> m_readable {false};
    std::atomic<std::int64_t> m_agentsLoaded {0};
    std::atomic<std::int64_t> m_entriesSkipped {0};
    std::atomic<std::uint64_t> m_reloadsTotal {0};
    std::atomic<std::uint64_t> m_reloadFailuresTotal {0};
    std::unique_ptr<WatchedFile> m_watch; // last: stops before the table goes
};

} // namespace portald::auth
