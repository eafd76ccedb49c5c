// IndexerLogin, the indexer credentials kept in the manager's key store.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "libraryLog.hpp"

namespace search_bridge
{
struct Login
{
    std::string username;
    std::string password;

    bool operator==(const Login&) const = default;
};

// The "value" of one key-store answer whose "status" is "ok"; otherwise nullopt, with the reason in `error`.
std::optional<std::string> keystoreValue(std::string_view answer, std::string& error);

// The indexer user name and password that operators keep in the manager's key store (column family
// "indexer", keys "username" and "password"), read through the vault server's socket. The store may
// come up after the connector: until it has answered, requests ask it again, at most once a second.
// A refused login costs at most one read per refused request. The store is asked without the lock
// held, and a request that finds a read on its way goes with the login held now: a store slow to
// answer (it waits up to 5 s for its own lock) holds up the request that asked, not every bulk.
class IndexerLogin
{
public:
    IndexerLogin(std::string socketPath, LibraryLog log);

    using Clock = std::chrono::steady_clock;

    // What to send; an empty user name means no login.
    Login current();
    // After the indexer refused `refused`, taken from `current` at `takenAt`: reads the store again
    // unless it was read since then (an operator may have changed the login at any time before).
    // True when it now holds another login, worth one more try.
    bool refresh(const Login& refused, Clock::time_point takenAt);

private:
    // Asks the store with `lock` released and keeps what it answered.
    void read(std::unique_lock<std::mutex>& lock, Clock::time_point now);

    const std::string m_socketPath;
    const LibraryLog m_log;
    std::mutex m_mutex;
    Login m_login;
    bool m_known {false};
    std::optional<Clock::time_point> m_lastRead;
    bool m_reading {false};
    std::condition_variable m_readDone;
    // The last outcome logged, so that each change is logged once.
    std::string m_reported;
};
} // namespace search_bridge
