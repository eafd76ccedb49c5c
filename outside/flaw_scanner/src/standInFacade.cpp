// StandInFacade: scans and agent scans answered as the control functions set.
#include "standInFacade.hpp"

#include <stdexcept>

namespace flaw_scanner
{

bool StandInFacade::runScannerFromViews(const vd_sync::SessionInfoView& session,
                                        const std::vector<vd_sync::SyncItemView>&) const
{
    // Counted before the outcome is chosen, so skipped and throwing scans count too.
    ++scans;
    if (pauseInScan)
    {
        const std::string agentId(session.agentId);
        lastPauseInScan = pauseEverywhere(agentId);
        // Resumes whatever the pause gave: if one of two coordinators refuses, lastPauseInScan is
        // 0 and both are still told to resume.
        resumeEverywhere(agentId);
    }
    switch (scanOutcome.load())
    {
        case FLAW_SCANNER_SCAN_THROWS: throw std::runtime_error("the scanner stand-in was told to fail");
        case FLAW_SCANNER_SCAN_SKIPPED: return false;
        default: return true;
    }
}

int StandInFacade::triggerAgentScan(const std::string&)
{
    ++scans;
    return agentScanCode;
}

// The log and task callbacks and the registered coordinators are left alone, so tasks can still be
// created after a reset. Detection goes back to enabled, whereas flaw_scanner_start turns it off.
void StandInFacade::reset()
{
    running = false;
    feedReady = false;
    enablementKnown = false;
    feedAvailable = false;
    enabled = true;
    feedBlocked = false;
    setScannerContext(nullptr);
    scanOutcome = FLAW_SCANNER_SCAN_SCANNED;
    agentScanCode = 0;
    pauseInScan = false;
    scans = 0;
    lastPauseInScan = -2;
}

StandInFacade& standIn()
{
    static StandInFacade facade;
    return facade;
}

vd_sync::ScanCoordinatorRegistry& coordinatorRegistry()
{
    static vd_sync::ScanCoordinatorRegistry registry;
    return registry;
}

int pauseEverywhere(const std::string& agentId)
{
    // This is a copy of the list, so the registry's mutex is not held during the calls, and the
    // shared pointers keep each coordinator alive until the loop ends.
    const auto coordinators = coordinatorRegistry().coordinators();
    if (coordinators.empty())
    {
        return -1;
    }
    int granted = 1;
    for (const auto& coordinator : coordinators)
    {
        // A refusal does not end the loop: with answers true, false, true all three are asked and
        // the result is 0.
        if (!coordinator->pauseAgent(agentId, "stand-in scan"))
        {
            granted = 0;
        }
    }
    return granted;
}

void resumeEverywhere(const std::string& agentId)
{
    // The list is read afresh, so the coordinators registered now are resumed, whether or not they
    // were asked to pause.
    for (const auto& coordinator : coordinatorRegistry().coordinators())
    {
        coordinator->resumeAgent(agentId);
    }
}

} // namespace flaw_scanner

extern "C" VulnerabilityScannerFacade* flaw_scanner_facade(void)
{
    // The object is a function-local static: it stays the library's, and callers must not delete
    // it.
    return &flaw_scanner::standIn();
}

extern "C" vd_sync::ScanCoordinatorRegistry* flaw_scanner_coordinators(void)
{
    return &flaw_scanner::coordinatorRegistry();
}
