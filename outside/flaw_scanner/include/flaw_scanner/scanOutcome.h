// What the scanner stand-in's session scans are told to answer.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef enum
{
    FLAW_SCANNER_SCAN_SCANNED = 0,
    FLAW_SCANNER_SCAN_SKIPPED = 1,
    FLAW_SCANNER_SCAN_THROWS = 2
} flaw_scanner_scan_outcome_t;

#ifdef __cplusplus
}
#endif
