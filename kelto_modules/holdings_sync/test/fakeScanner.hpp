// FakeScanner, a vulnerability scanner whose state the test sets.
#pragma once

#include <atomic>
#include <functional>
#include <stdexcept>

#include <holdings_sync/iVdScanner.hpp>

namespace synctest
{

/// A scanner whose state the test sets; `onScan` runs inside every scan.
class FakeScanner : public invsync::vd::IVdScanner
{
public:
    bool feedReady() const override { return ready; }
    bool scannerRunning() const override { return running; }
    uint64_t currentFeedOffset() const override { return offset; }
    invsync::vd::ScanResult scan(const invsync::sync::ValidatedSession&) override
    {
        // Counted before the hook and the throw, so a scan that crashes still counts.
        ++scans;
        if (onScan)
        {
            // Runs before throws and running are read, so the hook can change the outcome of the
            // very scan it is in, for instance by stopping the scanner halfway.
            onScan();
        }
        if (throws)
        {
            throw std::runtime_error("scanner crashed");
        }
        return running ? invsync::vd::ScanResult::Scanned : invsync::vd::ScanResult::Skipped;
    }
    invsync::vd::AgentScanResult scanAgent(const std::string&) override
    {
        ++scans;
        if (onScan)
        {
            onScan();
        }
        // Unlike scan(), this looks at neither throws nor running; the test chooses the outcome
        // through agentResult, and a failure by exception has to come from onScan.
        return agentResult;
    }

    std::atomic<bool> ready {true};
    std::atomic<bool> running {true};
    std::atomic<uint64_t> offset {0};
    std::atomic<bool> throws {false};
    std::atomic<int> scans {0};
    invsync::vd::AgentScanResult agentResult {invsync::vd::AgentScanResult::Done};
    std::function<void()> onScan;
};

} // namespace synctest
