// The executor tests' doubles: scripted handlers and gates that hold a run.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <job_registry/taskRegistry.hpp>

namespace job_registry::test
{

template<typename Predicate>
bool waitFor(Predicate predicate, std::chrono::milliseconds limit = std::chrono::milliseconds(2000))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate())
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs a function per call; records the order of the tasks and the most runs at once.
class ScriptedHandler : public IHandler
{
public:
    explicit ScriptedHandler(std::function<HandlerResult(const ClaimedTask&)> script)
        : m_script(std::move(script))
    {
    }

    HandlerResult run(const ClaimedTask& task, const StopToken&) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_order.push_back(task.taskId);
            m_mostAtOnce = std::max(m_mostAtOnce, ++m_running);
        }
        auto result = m_script(task);
        std::lock_guard lock(m_mutex);
        --m_running;
        return result;
    }

    std::vector<std::string> order() const
    {
        std::lock_guard lock(m_mutex);
        return m_order;
    }
    int mostAtOnce() const
    {
        std::lock_guard lock(m_mutex);
        return m_mostAtOnce;
    }

private:
    std::function<HandlerResult(const ClaimedTask&)> m_script;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_order;
    int m_running {0};
    int m_mostAtOnce {0};
};

// A handler that holds its run until the test lets it go.
struct Gate
{
    std::promise<void> release;
    std::shared_future<void> released {release.get_future().share()};
    std::atomic<bool> started {false};

    std::shared_ptr<ScriptedHandler> handler()
    {
        return std::make_shared<ScriptedHandler>(
            [this](const ClaimedTask&)
            {
                started = true;
                released.wait();
                return HandlerResult {};
            });
    }
};

inline const registry::RetryPolicy POLICY {8, 48, 30, 900, 5};

inline registry::TaskTypeDescriptor type(const std::string& name, std::shared_ptr<IHandler> handler, std::string group = "")
{
    registry::TaskTypeDescriptor descriptor;
    descriptor.name = name;
    descriptor.group = std::move(group);
    descriptor.watchdogBudget = 60;
    descriptor.handler = std::move(handler);
    return descriptor;
}

} // namespace job_registry::test
