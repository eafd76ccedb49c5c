// IndexerLogin, the indexer credentials kept in the manager's key store.
#pragma once
#include <chrono>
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
// A refused login costs at most one read per refused request.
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
    void read(Clock::time_point now);

    const std::string m_socketPath;
    const LibraryLog m_log;
    std::mutex m_mutex;
    Login m_login;
    bool m_known {false};
    std::optional<Clock::time_point> m_lastRead;
    // The last outcome logged, so that each change is logged once.
    std::string m_reported;
};
} // namespace search_bridge
