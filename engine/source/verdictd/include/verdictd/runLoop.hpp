// The engine daemon's run loop: waits for a shutdown signal and, with event processing,
// stops the event server and ends with it.
#pragma once
#include <functional>

namespace verdictd
{
enum class LoopEnd
{
    Signal,
    EventServerStopped
};

using SignalReader = std::function<int()>;
using PollSleep = std::function<void()>;

// Sleeps the whole 100 ms poll interval, resuming after signals.
void sleepPollInterval();

// Without event processing: returns once the signal reader answers non-zero.
LoopEnd waitForShutdown(const SignalReader& signal, const PollSleep& sleep = sleepPollInterval);

struct EventServerControl
{
    std::function<bool()> isRunning;
    std::function<void()> stop;
};

// With event processing: a signal stops the event server; the loop ends when
// the server is no longer running, whether by that stop or on its own.
LoopEnd waitForShutdown(const EventServerControl& server,
                        const SignalReader& signal,
                        const PollSleep& sleep = sleepPollInterval);

// 0 for an orderly shutdown; an event server that ended by itself is a failure.
int exitStatus(LoopEnd end);
} // namespace verdictd
