// One shared read of the database daemon's membership generation for all agents at
// a time, held for the control handler to test its cached groups against.
#include "membershipGeneration.hpp"

namespace portald::control
{

MembershipGeneration::MembershipGeneration(std::shared_ptr<KeltoDBClient> client, std::chrono::seconds maxAge)
    : m_client(std::move(client))
    , m_maxAge(maxAge)
{
}

void MembershipGeneration::current(Callback callback)
{
    std::unique_lock lock(m_mutex);
    const auto now = std::chrono::steady_clock::now();
    // Aged from when it was asked for: the daemon answered it no earlier.
    if (!m_reading && m_askedAt && now - *m_askedAt < m_maxAge)
    {
        const auto error = m_error;
        const auto value = m_value;
        lock.unlock();
        callback(error, value);
        return;
    }
    m_waiting.push_back(std::move(callback));
    if (m_reading)
    {
        return;
    }
    m_reading = true;
    m_askedAt = now;
    lock.unlock();
    m_client->getMembershipGeneration([this](SocketError error, std::uint64_t generation)
                                      { answered(error, generation); });
}

std::optional<std::uint64_t> MembershipGeneration::known() const
{
    std::lock_guard lock(m_mutex);
    return m_known;
}

void MembershipGeneration::answered(SocketError error, std::uint64_t generation)
{
    std::vector<Callback> waiting;
    {
        std::lock_guard lock(m_mutex);
        m_error = error;
        m_value = generation;
        m_known = error == SocketError::Ok ? std::optional(generation) : std::nullopt;
        m_reading = false;
        waiting.swap(m_waiting);
    }
    // Each waiter is answered, whatever one before it does.
    for (const auto& callback : waiting)
    {
        try
        {
            callback(error, generation);
        }
        catch (...)
        {
        }
    }
}

} // namespace portald::control
