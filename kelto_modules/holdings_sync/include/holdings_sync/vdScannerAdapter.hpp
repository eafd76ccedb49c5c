// The vulnerability scanner library behind IVdScanner, and whether it runs on this node.
#pragma once

#include <memory>
#include <vector>

#include <flaw_scanner/vdSync.hpp>
#include <flaw_scanner/vulnerabilityScannerFacade.hpp>

#include <holdings_sync/iVdScanner.hpp>

namespace invsync::vd
{

/// The facade's enabled flag once the scanner knows it, else the host's configuration.
bool vdWillRunHere(bool enablementKnown, bool enabled, bool configuredEnabled);
bool feedGateOpen(bool willRun, bool feedReady, bool running, bool feedAvailableAndNotBlocked);

/// Views into the session's own strings (the lists are copied).
vd_sync::SessionInfoView sessionInfoView(const sync::ValidatedSession& session);
/// The values, then the contexts, of a SyncData payload; empty for any other payload.
std::vector<vd_sync::SyncItemView> syncItemViews(const sync::ValidatedSession& session);

/// Reads the scanner facade's state at every call; takes no lock of its own.
class VdScannerAdapter final : public IVdScanner
{
public:
    VdScannerAdapter(bool configuredEnabled, VulnerabilityScannerFacade& facade);

    bool feedReady() const override;
    bool scannerRunning() const override;
    uint64_t currentFeedOffset() const override;
    ScanResult scan(const sync::ValidatedSession& session) override;
    AgentScanResult scanAgent(const std::string& agentId) override;

private:
    bool m_configuredEnabled;
    VulnerabilityScannerFacade& m_facade;
};

/// The adapter over the scanner library beside this module (an initial-state facade without it).
std::shared_ptr<IVdScanner> makeProductionVdScanner(bool configuredEnabled);

} // namespace invsync::vd
