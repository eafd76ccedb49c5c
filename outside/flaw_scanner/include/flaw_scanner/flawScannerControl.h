// The test control of the vulnerability scanner stand-in: flags, offset, scan outcomes.
#pragma once

#include <stdint.h>

#include <flaw_scanner/scanOutcome.h>

#ifdef __cplusplus
extern "C" {
#endif

// Test control of the stand-in scanner: it scans nothing, it does what it is told.
typedef enum
{
    FLAW_SCANNER_RUNNING = 0,
    FLAW_SCANNER_FEED_READY = 1,
    FLAW_SCANNER_ENABLEMENT_KNOWN = 2,
    FLAW_SCANNER_FEED_AVAILABLE = 3,
    FLAW_SCANNER_ENABLED = 4,
    FLAW_SCANNER_FEED_BLOCKED = 5
} flaw_scanner_flag_t;

// Flags back to their initial state, no scanner context, scans answer "scanned", agent scans 0, counts cleared.
void flaw_scanner_control_reset(void);
void flaw_scanner_control_set_flag(flaw_scanner_flag_t flag, int value);
// Gives the scanner a context whose content register holds the offset.
void flaw_scanner_control_set_feed_offset(uint64_t offset);
void flaw_scanner_control_set_scan_outcome(flaw_scanner_scan_outcome_t outcome);
// The code every agent scan returns.
void flaw_scanner_control_set_agent_scan_code(int code);
// When set, every session scan pauses its agent through the coordinators and resumes it before answering.
void flaw_scanner_control_set_pause_in_scan(int on);
// Pauses through every registered coordinator: 1 all granted, 0 one refused, -1 none registered.
int flaw_scanner_control_pause_agent(const char* agent_id);
void flaw_scanner_control_resume_agent(const char* agent_id);
// Session scans and agent scans run since the last reset.
uint64_t flaw_scanner_control_scan_count(void);
// What the last pause inside a scan gave (as flaw_scanner_control_pause_agent); -2 before any.
int flaw_scanner_control_last_pause_in_scan(void);
// The task callback the scanner was started with, called as the scanner would; -1 without one.
int flaw_scanner_control_create_task(const char* task_type, const char* agent_id, const char* payload);

#ifdef __cplusplus
}
#endif
