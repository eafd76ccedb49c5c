// The paths compression still works on, which retention leaves alone.
#pragma once
#include <cstddef>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace streamlog
{
// Paths a compression job still works on; retention leaves them alone.
class InFlightRegistry
{
public:
    void add(const std::string& path);
    // An unregistered path is ignored.
    void remove(const std::string& path);
    bool contains(const std::string& path) const;

private:
    mutable std::shared_mutex m_mutex;
    std::unordered_map<std::string, std::size_t> m_entries;
};
} // namespace streamlog
