// MembershipGeneration of membershipGeneration.cpp, private to the control handler.
#pragma once
// The control handler's shared, rate-limited read of the database daemon's membership
// generation, which tells it whether cached groups are still current.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <portald/control/keltoDBClient.hpp>

namespace portald::control
{

/// The database daemon's membership generation, read at most once per `maxAge` for all agents.
/// Groups read after a value was obtained are current while the generation keeps that value.
class MembershipGeneration
{
public:
    using Callback = KeltoDBClient::GenerationCallback;

    MembershipGeneration(std::shared_ptr<KeltoDBClient> client, std::chrono::seconds maxAge);

    /// The outcome of the read asked for at most `maxAge` ago: at once on the calling thread
    /// while one is held, else from the client's thread once the read that every waiting caller
    /// shares is answered. A failure is held like a value.
    void current(Callback callback);

    /// The last value read, however old; nothing before a read or after a failed one.
    std::optional<std::uint64_t> known() const;

private:
    void answered(SocketError error, std::uint64_t generation);

    const std::shared_ptr<KeltoDBClient> m_client;
    const std::chrono::steady_clock::duration m_maxAge;
    mutable std::mutex m_mutex;
    SocketError m_error {SocketError::Ok};
    std::uint64_t m_value {0};
    std::optional<std::uint64_t> m_known;
    std::optional<std::chrono::steady_clock::time_point> m_askedAt;
    bool m_reading {false};
    std::vector<Callback> m_waiting;
};

} // namespace portald::control
