// The engine daemon's run loop: waits for a shutdown signal and, with event processing,
// stops the event server and ends with it.
#pragma once
#include <functional>

#include <verdictd/shutdownSignal.hpp>

namespace verdictd
{
enum class LoopEnd
{
    Signal,
    EventServerStopped
};

using SignalReader = std::function<int()>;
// Returns when there may be something to look at: a signal came or the event server ended.
using ShutdownWait = std::function<void()>;

// Without event processing: returns once the signal reader answers non-zero.
LoopEnd waitForShutdown(const SignalReader& signal, const ShutdownWait& wait = awaitShutdownWake);

struct EventServerControl
{
    std::function<bool()> isRunning;
    std::function<void()> stop;
};

// With event processing: a signal stops the event server; the loop ends when
// the server is no longer running, whether by that stop or on its own.
LoopEnd waitForShutdown(const EventServerControl& server,
                        const SignalReader& signal,
                        const ShutdownWait& wait = awaitShutdownWake);

// 0 for an orderly shutdown; an event server that ended by itself is a failure.
int exitStatus(LoopEnd end);
} // namespace verdictd
