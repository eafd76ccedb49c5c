// The scanner library's process-wide facade and coordinator registry, as exports.
#pragma once

#include <flaw_scanner/vdSync.hpp>
#include <flaw_scanner/vulnerabilityScannerFacade.hpp>

// The library's two process-wide objects. Exported functions rather than inline
// statics: a module hiding its own symbols would otherwise get a copy of its own.
extern "C" VulnerabilityScannerFacade* flaw_scanner_facade(void);
extern "C" vd_sync::ScanCoordinatorRegistry* flaw_scanner_coordinators(void);

namespace flaw_scanner
{
using FacadeFn = VulnerabilityScannerFacade* (*)();
using CoordinatorsFn = vd_sync::ScanCoordinatorRegistry* (*)();
constexpr const char* kLibraryName = "libflaw_scanner.so";
constexpr const char* kFacadeSymbol = "flaw_scanner_facade";
constexpr const char* kCoordinatorsSymbol = "flaw_scanner_coordinators";
} // namespace flaw_scanner
