// FlawScannerInstances, the scanner library's process-wide objects or their stand-ins.
#pragma once

#include <string>

#include <flaw_scanner/vdSync.hpp>
#include <flaw_scanner/vulnerabilityScannerFacade.hpp>

namespace invsync::vd
{

/// The scanner library's two process-wide objects, or stand-ins in their initial
/// state when the library is not there.
struct FlawScannerInstances
{
    VulnerabilityScannerFacade* facade {nullptr};
    vd_sync::ScanCoordinatorRegistry* coordinators {nullptr};
    bool loaded {false};
};

/// Opens libflaw_scanner.so in `directory` (once loaded, it stays for the process).
FlawScannerInstances openFlawScanner(const std::string& directory);

/// The instances of the library beside this module, opened at the first call.
const FlawScannerInstances& flawScanner();

} // namespace invsync::vd
