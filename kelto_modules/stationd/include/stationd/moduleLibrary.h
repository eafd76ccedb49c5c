// km_library_t, a module library the station daemon opens from lib/ and its entry points.
#pragma once
// A module library opened from the installation's lib/ folder, its two entry
// points, and the order of start and stop between the module's thread and the stop.
#include <atomic>
#include <mutex>

typedef struct km_library_t
{
    const char* name; // the module name: lib<name>.so, <name>_start, <name>_stop
    std::atomic<void*> handle {nullptr}; // the opened library; null until bound
    std::atomic<void*> start {nullptr};  // <name>_start, null until bound
    std::atomic<void*> stop {nullptr};   // <name>_stop, null until bound
    std::mutex lock {};                  // held across a start call and a stop call, so neither overtakes the other
    bool stopped = false;                // under lock: set by km_library_stop; a later start does nothing
} km_library_t;

// <home>/lib/ of this installation, set once at start-up.
void km_set_library_dir(const char* home);

// Opens lib<name>.so by absolute path and binds both entry points; false when the
// library does not open (the loader's reason in reason, when given).
bool km_library_bind(km_library_t* library, const char** reason);
// Runs start_call with the bound start unless the module was stopped first; the
// call's result, or 0 when nothing was started.
template<typename Start, typename Call>
int km_library_start(km_library_t* library, Call start_call)
{
    std::lock_guard guard(library->lock);
    if (library->stopped)
    {
        return 0;
    }
    return start_call(reinterpret_cast<Start>(library->start.load()));
}
// Marks the module stopped and calls its bound stop; false when none was bound.
bool km_library_stop(km_library_t* library);
