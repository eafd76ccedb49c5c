// The scanner stand-in's control functions, which set what the stand-in facade does.
#include <flaw_scanner/flawScannerControl.h>

#include "standInFacade.hpp"

using flaw_scanner::standIn;

extern "C" void flaw_scanner_control_reset(void)
{
    standIn().reset();
}

// Any nonzero value turns the flag on. A flag number outside the enumeration matches no case and
// changes nothing.
extern "C" void flaw_scanner_control_set_flag(flaw_scanner_flag_t flag, int value)
{
    auto& facade = standIn();
    const bool on = value != 0;
    switch (flag)
    {
        case FLAW_SCANNER_RUNNING: facade.running = on; break;
        case FLAW_SCANNER_FEED_READY: facade.feedReady = on; break;
        case FLAW_SCANNER_ENABLEMENT_KNOWN: facade.enablementKnown = on; break;
        case FLAW_SCANNER_FEED_AVAILABLE: facade.feedAvailable = on; break;
        case FLAW_SCANNER_ENABLED: facade.enabled = on; break;
        case FLAW_SCANNER_FEED_BLOCKED: facade.feedBlocked = on; break;
    }
}

extern "C" void flaw_scanner_control_set_feed_offset(uint64_t offset)
{
    auto context = std::make_shared<ScannerContext>();
    context->contentRegister = std::make_shared<ContentRegister>();
    // The offset is stored before the context is handed to the facade, so a reader of the new
    // context finds it there and not the register's initial 0.
    context->contentRegister->setCurrentOffset(offset);
    standIn().setScannerContext(std::move(context));
}

extern "C" void flaw_scanner_control_set_scan_outcome(flaw_scanner_scan_outcome_t outcome)
{
    standIn().scanOutcome = outcome;
}

extern "C" void flaw_scanner_control_set_agent_scan_code(int code)
{
    standIn().agentScanCode = code;
}

// Only session scans look at this switch; triggerAgentScan counts and returns its code without
// pausing.
extern "C" void flaw_scanner_control_set_pause_in_scan(int on)
{
    standIn().pauseInScan = on != 0;
}

extern "C" int flaw_scanner_control_pause_agent(const char* agent_id)
{
    // A null id gives -1 before any coordinator is asked, the same answer as when none is
    // registered.
    return agent_id == nullptr ? -1 : flaw_scanner::pauseEverywhere(agent_id);
}

extern "C" void flaw_scanner_control_resume_agent(const char* agent_id)
{
    if (agent_id != nullptr)
    {
        flaw_scanner::resumeEverywhere(agent_id);
    }
}

extern "C" uint64_t flaw_scanner_control_scan_count(void)
{
    return standIn().scans;
}

extern "C" int flaw_scanner_control_last_pause_in_scan(void)
{
    return standIn().lastPauseInScan;
}

extern "C" int flaw_scanner_control_create_task(const char* task_type, const char* agent_id, const char* payload)
{
    // The pointer is loaded once, so flaw_scanner_stop clearing it between the test and the call
    // cannot turn this into a call through null. After a stop the answer is -1, which lies outside
    // the callback's own codes 0 to 3.
    const flaw_scanner_task_fn_t task = standIn().taskFn.load();
    return task == nullptr ? -1 : task(task_type, agent_id, payload);
}
