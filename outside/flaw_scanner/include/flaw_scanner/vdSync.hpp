// What the scanner and the inventory sync module hand each other: sessions, data, coordinators.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

/// What the scanner and the holdings-sync module pass each other. Everything
/// is inline: both libraries compile it and share objects through pointers.
namespace vd_sync
{

/// One agent session; the views point into the caller's strings for the call.
struct SessionInfoView
{
    bool vdScanMode {false}; ///< the session's vulnerability-detection mode is 1
    std::string_view agentId;
    std::string_view agentName;
    std::string_view agentVersion;
    std::string_view architecture;
    std::string_view hostname;
    std::string_view osName;
    std::string_view osPlatform;
    std::string_view osType;
    std::string_view osVersion;
    std::string_view clusterName;
    std::vector<std::string> groups;
    std::vector<std::string> indices;
};

/// One data element of a session; the views point into the request body.
struct SyncItemView
{
    bool deleted {false};
    std::string_view id;
    std::string_view index;
    std::string_view data;
};

/// Lets the scanner keep the module's work away from an agent while it scans it.
class IScanCoordinator
{
public:
    virtual ~IScanCoordinator() = default;
    /// True once nothing of the module works on the agent (or only the calling thread does).
    virtual bool pauseAgent(const std::string& agentId, const std::string& reason) = 0;
    virtual void resumeAgent(const std::string& agentId) = 0;
};

/// The coordinators the scanner asks; one per process, owned by libflaw_scanner
/// and reached through flaw_scanner_coordinators().
class ScanCoordinatorRegistry
{
public:
    void add(std::shared_ptr<IScanCoordinator> coordinator)
    {
        std::lock_guard lock(m_mutex);
        m_coordinators.push_back(std::move(coordinator));
    }

    void remove(const std::shared_ptr<IScanCoordinator>& coordinator)
    {
        std::lock_guard lock(m_mutex);
        m_coordinators.erase(std::remove(m_coordinators.begin(), m_coordinators.end(), coordinator),
                             m_coordinators.end());
    }

    std::vector<std::shared_ptr<IScanCoordinator>> coordinators() const
    {
        std::lock_guard lock(m_mutex);
        return m_coordinators;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<IScanCoordinator>> m_coordinators;
};

} // namespace vd_sync
