// ReenrollKeys of reenrollKeys.cpp, read by the enrollment authenticator and the endpoint.
#pragma once
// The keys agents sign their re-enrollment bearers with, as the enrollment daemon
// hands them out and as its answers give agents new secrets, so that a forged bearer
// is refused here, before it takes anything unverified requests share.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <jwt_profile/secureBytes.hpp>
#include <jwt_profile/timePolicy.hpp>
#include <kelto_clock/steadyClock.hpp>

namespace portald::enrollment
{

class EnrolldClient;

/// The daemon's answer about one agent's key.
struct FetchedKey
{
    enum class Kind
    {
        Key,
        NoCredential, ///< unknown agent, or none on record
        Unavailable,  ///< no answer that says either
    };
    Kind kind {Kind::Unavailable};
    jwt_profile::v1::SecureBytes key;
    /// The key of the secret a rotation replaced, while the daemon would answer
    /// a retry of that rotation again; empty: none.
    jwt_profile::v1::SecureBytes previous;
};

enum class ReenrollJudgement
{
    Verified,
    Forged,       ///< not signed by the agent's key
    Stale,        ///< signed by it, outside the time window
    NoCredential, ///< the agent has no re-enrollment secret
    Unjudged,     ///< the key is not known (it has been asked for), or too old to refuse by
};

/// Thread-safe; fetches run one per agent at a time, a few at once, the others
/// queued.
class ReenrollKeys : public std::enable_shared_from_this<ReenrollKeys>
{
public:
    /// Asks the daemon for one agent's key; calls back once, from any thread.
    using Fetch = std::function<void(const std::string& agentId, std::function<void(FetchedKey)> done)>;

    /// A key refuses bearers this long after the daemon last confirmed it; later a
    /// failing bearer has it fetched again (the agent may have rotated elsewhere).
    static constexpr std::int64_t kConfirmedForNs = 30'000'000'000;
    /// Within that time a bearer the key refuses has it asked for again first (the
    /// secret may have changed at the daemon), unless it was confirmed or asked for
    /// less than this long ago, and at most kRechecksPerSecond times a second for
    /// all agents: forged bearers cannot turn into more questions to the daemon.
    static constexpr std::int64_t kRecheckAfterNs = 1'000'000'000;
    static constexpr unsigned kRechecksPerSecond = 16;
    static constexpr std::int64_t kRetryAfterFailureNs = 1'000'000'000;
    static constexpr std::size_t kMaxFetching = 16;
    static constexpr std::size_t kMaxQueued = 1024;
    static constexpr std::size_t kMaxWaiting = 1024;
    static constexpr std::size_t kMaxKeyless = 4096;

    ReenrollKeys(Fetch fetch, jwt_profile::v1::TimePolicy policy, common::SteadyClock clock = common::steadyNowNs);

    /// Never waits.
    ReenrollJudgement judge(std::string_view agentId, std::string_view bearer, std::int64_t nowSeconds);

    /// Runs done once the agent's key has been asked for (on the thread of the
    /// answer), or at once when it is known, or when too many wait already.
    void whenKnown(const std::string& agentId, std::function<void()> done);

    /// The key of the secret the daemon has just given the agent; the one before
    /// still verifies bearers for a time window, so that a retry of the request
    /// whose answer was lost is judged by the daemon too.
    void learn(const std::string& agentId, std::string_view secretHex, std::int64_t nowSeconds);

private:
    struct Entry
    {
        jwt_profile::v1::SecureBytes key; ///< empty: none known
        jwt_profile::v1::SecureBytes previous;
        std::int64_t previousUntil {0};
        std::int64_t confirmedNs {0};
        bool confirmed {false};
        bool fetching {false}; ///< under way or queued
        std::int64_t failedNs {0};
        bool failed {false};
        std::int64_t askedNs {0}; ///< when the key was last asked for
        bool asked {false};
        std::vector<std::function<void()>> waiters;
    };

    Entry& entryLocked(const std::string& agentId);
    /// Asks for the agent's key unless it is asked for already or failed a
    /// moment ago; whether the caller starts the fetch (else it is queued).
    bool askLocked(const std::string& agentId, Entry& entry);
    void adoptLocked(Entry& entry, jwt_profile::v1::SecureBytes key, std::int64_t nowSeconds);
    /// Whether a bearer the agent's confirmed key refused has the key asked for again.
    bool mayRecheckLocked(const Entry& entry);
    void start(const std::string& agentId);
    void fetched(const std::string& agentId, FetchedKey answer);
    void forgetKeylessLocked();

    const Fetch m_fetch;
    const jwt_profile::v1::TimePolicy m_policy;
    const common::SteadyClock m_clock;
    std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;
    std::deque<std::string> m_keyless; ///< oldest first; may name entries that got a key since
    std::deque<std::string> m_queued;
    std::size_t m_fetching {0};
    std::size_t m_waiting {0};
    double m_rechecks {kRechecksPerSecond}; ///< the rechecks' bucket
    std::int64_t m_rechecksFilledNs {0};
};

/// The fetch over the enrollment daemon's client ("reenroll_key"); unavailable
/// once the client is gone.
ReenrollKeys::Fetch reenrollKeyFetch(std::weak_ptr<EnrolldClient> client);

} // namespace portald::enrollment
