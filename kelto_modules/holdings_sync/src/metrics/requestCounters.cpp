// RequestCounters: the status slots and the counters' names.
#include <holdings_sync/requestCounters.hpp>

namespace invsync::metrics
{

namespace
{
constexpr std::array<const char*, 7> kSuffixes {"200", "400", "403", "409", "500", "503", "other"};
constexpr const char* kDescription =
    "POST /stateful, agent-deletion and on-demand VD scan responses the handlers sent with this status "
    "(transport-level answers -- 413, 504, malformed HTTP -- are not counted)";

size_t slotOf(int status)
{
    switch (status)
    {
        case 200: return 0;
        case 400: return 1;
        case 403: return 2;
        case 409: return 3;
        case 500: return 4;
        case 503: return 5;
        default: return 6;
    }
}
} // namespace

RequestCounters RequestCounters::make(kelto::metrics::IManager& manager)
{
    RequestCounters counters;
    for (size_t i = 0; i < kSuffixes.size(); ++i)
    {
        counters.m_counters[i] =
            manager.getOrCreateCounter(std::string("sync.requests.total.") + kSuffixes[i], kDescription, "count");
    }
    return counters;
}

void RequestCounters::count(int status) const
{
    if (const auto& counter = m_counters[slotOf(status)])
    {
        counter->add(1);
    }
}

std::string shardName(size_t index, const std::string& suffix)
{
    return "sync.shard." + std::to_string(index) + "." + suffix;
}

} // namespace invsync::metrics
