// TokenKeySource of tokenKeySource.cpp, read by the enrollment authenticator.
#pragma once
// The enrollment token store as the enrollment authenticator sees it; the
// diagnostics report its reload counters.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <jwt_profile/secureBytes.hpp>
#include <portald/auth/sourceOptions.hpp>
#include <log_throttle/logThrottle.hpp>

namespace portald::auth
{

class WatchedFile;

/// A replica of the enrollment token store: per token with a credential its
/// derived key, expiry, revoked flag and whether its uses are exhausted.
class TokenKeySource
{
public:
    static constexpr std::size_t kMaxStoreBytes = 8 * 1024 * 1024;

    struct TokenEntry
    {
        jwt_profile::v1::SecureBytes key;
        std::int64_t expires {0};
        bool revoked {false};
        bool exhausted {false};
    };

    struct Diagnostics
    {
        std::size_t tokens {0};
        std::uint64_t reloadsTotal {0};
        std::uint64_t reloadFailuresTotal {0};
        bool lastReloadOk {false};
    };

    using Replica = std::unordered_map<std::string, TokenEntry>;

    TokenKeySource(std::string path, int refreshSeconds, bool clusterWorker, SourceOptions options = {});
    ~TokenKeySource();

    std::optional<TokenEntry> lookup(std::string_view tokenId) const;

    /// Re-reads the store on the calling thread, at most once per second for the
    /// whole source; whether it did (the caller then looks the id up again).
    bool reloadIfMissing(std::string_view tokenId);

    Diagnostics diagnostics() const;

private:
    /// Whether a replica was adopted (a missing store is an empty one).
    bool reload();
    void onFileChanged();
    void adoptReplica(Replica fresh);
    void countFailure();

    const bool m_clusterWorker;
    const common::SteadyClock m_clock;
    mutable std::mutex m_tableMutex;
    Replica m_replica;
    bool m_lastReloadOk {false};
    bool m_changed {false};
    std::uint64_t m_reloadsTotal {0};
    std::uint64_t m_reloadFailuresTotal {0};
    std::atomic<std::int64_t> m_lastForcedNs;
    common::LogThrottle m_storeFailures;
    common::LogThrottle m_droppedRecords;
    std::unique_ptr<WatchedFile> m_watch; // last: stops before the replica goes
};

} // namespace portald::auth
