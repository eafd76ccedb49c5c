// AgentInFlightRegistry, one agent at a time between the sync pipeline and the scan lane.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace invsync::vd
{

/// Per-agent exclusion shared by the sync pipeline, the scan lane and the scan
/// coordinator. Members are public: each party locks `mutex` and applies its own
/// rules to the holders and the paused set.
class AgentInFlightRegistry
{
public:
    struct Holder
    {
        static constexpr int32_t kSharedPipeline = 0; ///< the pipeline's holds, counted
        static constexpr int32_t kExclusiveLane = 1;  ///< one scan-lane worker

        int32_t kind {kSharedPipeline};
        uint64_t count {0};
        std::thread::id owner;
    };

    /// Listeners are never removed; one that outlives its owner must disarm itself.
    void addReleaseListener(std::function<void()> listener);

    /// Wakes every waiter, then runs copies of the listeners in order, outside the mutex.
    void notifyWaiters();

    /// Not paused and without a holder.
    bool isFree(const std::string& agentId);

    std::mutex mutex;
    std::condition_variable released;
    std::unordered_map<std::string, Holder> holders;
    std::set<std::string> paused;

private:
    std::vector<std::function<void()>> m_listeners;
};

} // namespace invsync::vd
