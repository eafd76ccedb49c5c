// RequestCounters, the inventory sync requests counted by answer status.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include <metrics/iManager.hpp>

namespace invsync::metrics
{

/// The seven "sync.requests.total." counters; the pipeline and the endpoints
/// register the same names and so count together.
class RequestCounters
{
public:
    static RequestCounters make(kelto::metrics::IManager& manager);

    /// +1 on the counter of the status; any status without one counts under "other".
    /// Default-constructed counters count nothing.
    void count(int status) const;

private:
    std::array<std::shared_ptr<kelto::metrics::ICounter>, 7> m_counters;
};

/// "sync.shard." + index + "." + suffix.
std::string shardName(size_t index, const std::string& suffix);

} // namespace invsync::metrics
