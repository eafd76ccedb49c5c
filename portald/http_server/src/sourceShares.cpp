// Claims against each source's part of the unverified share; a source's entry
// goes with its last byte, so the map only holds sources with requests in flight.
#include "sourceShares.hpp"

#include <algorithm>
#include <utility>

#include "portald/http_server/sourceKey.hpp"

namespace portald::http
{

// Keeps a byte count per source against one fixed part. tryClaim turns the address into its key,
// take reserves the bytes under the mutex, and the returned Claim carries key and amount, so that
// tryGrow and release act on the same entry. A Claim points at its SourceShares without owning it,
// so the SourceShares must outlive its claims.
SourceShares::Claim::Claim(SourceShares* owner, std::string source, uint64_t bytes)
    : m_owner(owner)
    , m_source(std::move(source))
    , m_bytes(bytes)
{
}

// The moved-from claim loses its owner, so its destructor gives nothing back and the bytes are
// returned once.
SourceShares::Claim::Claim(Claim&& other) noexcept
    : m_owner(std::exchange(other.m_owner, nullptr))
    , m_source(std::move(other.m_source))
    , m_bytes(std::exchange(other.m_bytes, 0))
{
}

SourceShares::Claim& SourceShares::Claim::operator=(Claim&& other) noexcept
{
    if (this != &other)
    {
        // Must come before the fields are overwritten, or the old bytes would stay charged to the
        // old source.
        release();
        m_owner = std::exchange(other.m_owner, nullptr);
        m_source = std::move(other.m_source);
        m_bytes = std::exchange(other.m_bytes, 0);
    }
    return *this;
}

SourceShares::Claim::~Claim()
{
    release();
}

bool SourceShares::Claim::tryGrow(uint64_t bytes)
{
    if (m_owner == nullptr || !m_owner->take(m_source, bytes))
    {
        return false;
    }
    m_bytes += bytes;
    return true;
}

void SourceShares::Claim::release() noexcept
{
    if (auto* owner = std::exchange(m_owner, nullptr))
    {
        owner->giveBack(m_source, std::exchange(m_bytes, 0));
    }
}

SourceShares::SourceShares(uint64_t part)
    : m_part(part)
{
}

std::optional<SourceShares::Claim> SourceShares::tryClaim(std::string_view source, uint64_t bytes)
{
    std::string key = sourceKey(source);
    if (!take(key, bytes))
    {
        return std::nullopt;
    }
    return Claim(this, std::move(key), bytes);
}

bool SourceShares::take(const std::string& source, uint64_t bytes)
{
    if (m_part == 0)
    {
        return true;
    }
    std::lock_guard lock(m_mutex);
    auto& held = m_held[source];
    // Held never exceeds the part, so the subtraction cannot wrap, while held + bytes could. With
    // a part of 100 and 70 held, 30 fit and 31 are refused.
    if (bytes > m_part - held)
    {
        // The lookup above has just created this entry.
        if (held == 0)
        {
            m_held.erase(source);
        }
        return false;
    }
    held += bytes;
    return true;
}

void SourceShares::giveBack(const std::string& source, uint64_t bytes) noexcept
{
    if (m_part == 0)
    {
        return;
    }
    std::lock_guard lock(m_mutex);
    const auto it = m_held.find(source);
    if (it != m_held.end() && (it->second -= std::min(it->second, bytes)) == 0)
    {
        m_held.erase(it);
    }
}

} // namespace portald::http
