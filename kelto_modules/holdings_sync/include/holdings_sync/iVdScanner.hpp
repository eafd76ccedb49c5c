// IVdScanner, the inventory sync module's view of the vulnerability scanner.
#pragma once

#include <cstdint>
#include <string>

#include <holdings_sync/validatedSession.hpp>

namespace invsync::vd
{

enum class ScanResult : int32_t
{
    Scanned = 0,
    Skipped = 1
};

enum class AgentScanResult : int32_t
{
    Done = 0,
    NoScanner = 1,
    NotReady = 2,
    UnknownAgent = 3,
    Failed = 4
};

/// The module's view of the vulnerability scanner running in this process.
class IVdScanner
{
public:
    virtual ~IVdScanner() = default;

    /// Sessions may be scanned now.
    virtual bool feedReady() const = 0;
    virtual bool scannerRunning() const = 0;
    /// The feed offset the scanner works with; 0 when there is none.
    virtual uint64_t currentFeedOffset() const = 0;
    /// Failures are thrown.
    virtual ScanResult scan(const sync::ValidatedSession& session) = 0;
    virtual AgentScanResult scanAgent(const std::string& agentId) = 0;
};

} // namespace invsync::vd
