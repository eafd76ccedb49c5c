// Runs the shutdown actions newest first, each once, logging those that throw.
#include <verdictd/stackExecutor.hpp>

#include <exception>

#include <base/logging.hpp>

namespace verdictd
{
void StackExecutor::add(const Handler& handler)
{
    m_handlers.push_back(handler);
}

void StackExecutor::execute()
{
    while (!m_handlers.empty())
    {
        // Removed before it runs, so a failing handler never runs twice.
        const Handler handler = m_handlers.back();
        m_handlers.pop_back();
        try
        {
            handler();
        }
        catch (const std::exception& e)
        {
            LOG_ERROR("Engine stack executor: An error occurred while trying to execute a command: {}.", e.what());
        }
    }
}
} // namespace verdictd
