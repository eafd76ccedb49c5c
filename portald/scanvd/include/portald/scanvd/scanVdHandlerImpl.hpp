// ScanVdHandlerImpl of scanVdHandlerImpl.cpp, built by the /scan/vd route installer.
#pragma once
// The scan handler the module gives the /scan/vd endpoint, talking to the
// scanner's local socket through the shared scanner client.

#include <cstdint>
#include <memory>
#include <string>

#include "portald/scanvd/scanVdHandler.hpp"
#include "portald/scanvd/scanVdMetrics.hpp"
#include "kelto_clock/steadyClock.hpp"

namespace portald::common
{
class VdClient;
}

namespace portald::scanvd
{

/// Asks the scanner to queue a scan when the agent's feed offset is the
/// current one; one blocking exchange on a fresh connection per call.
class ScanVdHandlerImpl final : public endpoints::scanvd::ScanVdHandler
{
public:
    static constexpr long VD_SCAN_WRITE_TIMEOUT_SECONDS = 5;

    /// Timeouts of 0 or less become 5 s. The clock paces the throttled warning.
    ScanVdHandlerImpl(std::shared_ptr<common::VdClient> vdClient,
                      ScanVdMetrics& metrics,
                      std::string socketPath,
                      long readTimeoutSeconds,
                      long writeTimeoutSeconds,
                      common::SteadyClock clock = common::steadyNowNs);
    ~ScanVdHandlerImpl() override;

    /// Both timeouts plus 2 s of margin.
    long long getBudgetMs() const;

    /// The completion runs on the calling thread before the call returns.
    void handleVdScan(std::uint32_t agentId,
                      std::uint64_t feedOffset,
                      std::function<void(const endpoints::scanvd::ScanVdResponse&)> completion) override;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace portald::scanvd
