// ScanVdHandler: the /scan/vd endpoint calls it, ScanVdHandlerImpl and tests implement it.
#pragma once
// The interface between the POST /scan/vd endpoint and the scanner client, so
// the endpoint is tested without a scanner.

#include <cstdint>
#include <functional>
#include <string>

namespace portald::endpoints::scanvd
{

struct ScanVdResponse
{
    enum class Outcome : int32_t
    {
        Accepted = 0,
        VersionMismatch = 1,
        Unavailable = 2,
        InvalidAgent = 3,
    };

    Outcome outcome {Outcome::Unavailable};
    /// The scanner's current feed offset.
    uint64_t currentVersion {0};
    /// Reason code of Unavailable; empty otherwise.
    std::string error;
};

/// Behind POST "/scan/vd": asks the scanner to scan one agent at one feed offset.
class ScanVdHandler
{
public:
    virtual ~ScanVdHandler() = default;
    /// Calls `completion` exactly once.
    virtual void
    handleVdScan(std::uint32_t agentId, std::uint64_t feedOffset, std::function<void(const ScanVdResponse&)> completion)
        = 0;
};

} // namespace portald::endpoints::scanvd
