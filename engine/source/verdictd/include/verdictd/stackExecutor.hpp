// The stack of the engine components' shutdown actions, run newest first.
#pragma once
#include <deque>
#include <functional>

namespace verdictd
{
// Shutdown actions of the engine's components, run newest first.
class StackExecutor
{
public:
    using Handler = std::function<void()>;

    void add(const Handler& handler);

    // Runs and removes every handler; a handler that throws a standard
    // exception is logged and the older ones still run.
    void execute();

private:
    std::deque<Handler> m_handlers;
};
} // namespace verdictd
