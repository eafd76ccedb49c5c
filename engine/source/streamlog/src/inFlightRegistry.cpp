// Counts the paths compression jobs still work on.
#include "inFlightRegistry.hpp"

#include <mutex>

namespace streamlog
{
// Keeps a count per path under a reader-writer lock, so a path added twice stays registered until
// it is removed twice.
void InFlightRegistry::add(const std::string& path)
{
    std::unique_lock lock(m_mutex);
    ++m_entries[path];
}

void InFlightRegistry::remove(const std::string& path)
{
    std::unique_lock lock(m_mutex);
    auto found = m_entries.find(path);
    // An entry at zero must go, because contains looks only at presence.
    if (found != m_entries.end() && --found->second == 0)
    {
        m_entries.erase(found);
    }
}

bool InFlightRegistry::contains(const std::string& path) const
{
    std::shared_lock lock(m_mutex);
    return m_entries.contains(path);
}
} // namespace streamlog
