// The run loop: sleeps until a signal or the event server's end wakes it, logs the shutdown
// request and stops the event server, and gives the exit status of how it ended.
#include <verdictd/runLoop.hpp>

#include <base/logging.hpp>

namespace verdictd
{
namespace
{
void logShutdownRequest(int signal)
{
    LOG_INFO("Shutdown requested (signal: {}), stopping the engine", signal);
}
} // namespace

LoopEnd waitForShutdown(const SignalReader& signal, const ShutdownWait& wait)
{
    int received = signal();
    while (received == 0)
    {
        wait();
        received = signal();
    }
    logShutdownRequest(received);
    return LoopEnd::Signal;
}

LoopEnd waitForShutdown(const EventServerControl& server, const SignalReader& signal, const ShutdownWait& wait)
{
    bool requested = false;
    while (server.isRunning())
    {
        wait();
        const int received = signal();
        if (received != 0 && !requested)
        {
            requested = true;
            logShutdownRequest(received);
            server.stop();
        }
    }
    if (requested)
    {
        return LoopEnd::Signal;
    }
    LOG_ERROR("The event server stopped without a shutdown request, stopping the engine");
    return LoopEnd::EventServerStopped;
}

int exitStatus(LoopEnd end)
{
    return end == LoopEnd::Signal ? 0 : 1;
}
} // namespace verdictd
