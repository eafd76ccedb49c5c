// StandInFacade, the vulnerability scanner stand-in's facade with no feed or detection.
#pragma once

#include <atomic>
#include <cstdint>

#include <flaw_scanner/callbacks.h>
#include <flaw_scanner/scanOutcome.h>
#include <flaw_scanner/instances.hpp>

namespace flaw_scanner
{

/// The facade of this stand-in: no feed and no detection, only the behaviour the
/// control functions set.
class StandInFacade final : public VulnerabilityScannerFacade
{
public:
    bool runScannerFromViews(const vd_sync::SessionInfoView& session,
                             const std::vector<vd_sync::SyncItemView>& items) const override;
    int triggerAgentScan(const std::string& agentId) override;

    /// Flags to their initial state, no context, default behaviour.
    void reset();

    std::atomic<int> scanOutcome {0};
    std::atomic<int> agentScanCode {0};
    std::atomic<bool> pauseInScan {false};
    mutable std::atomic<uint64_t> scans {0};
    mutable std::atomic<int> lastPauseInScan {-2};

    std::atomic<flaw_scanner_log_fn_t> logFn {nullptr};
    std::atomic<flaw_scanner_task_fn_t> taskFn {nullptr};
};

// The library reaches its own objects directly: a call through its exported functions
// could bind to another copy of the library loaded in the process.
StandInFacade& standIn();
vd_sync::ScanCoordinatorRegistry& coordinatorRegistry();

/// Pauses through every registered coordinator: 1 all granted, 0 one refused, -1 none registered.
int pauseEverywhere(const std::string& agentId);
void resumeEverywhere(const std::string& agentId);

} // namespace flaw_scanner
