// Runs an operation with retries and stoppable one-second waits, for the content and IOC
// synchronisers' remote calls.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <type_traits>

#include <fmt/format.h>

#include <base/logging.hpp>

namespace base::utils
{
// Sleeps for the given time; retry waits call it with one second at a time.
using RetrySleep = std::function<void(std::chrono::seconds)>;

// Runs the operation up to `maxAttempts` times (0 counts as 1) and returns its
// first result. Only std::exception counts as a failed attempt; others pass
// through. Between attempts it waits `waitSeconds` (0 counts as 1) in one-second
// sleeps, looking at the stop flag before each, so a stop ends the wait within
// a second. An empty sleep is the thread's own.
template<typename Operation>
auto executeWithRetry(std::string_view component,
                      std::string_view description,
                      std::size_t maxAttempts,
                      std::size_t waitSeconds,
                      const std::atomic<bool>& stop,
                      Operation&& operation,
                      const RetrySleep& sleep = {}) -> std::invoke_result_t<Operation&>
{
    maxAttempts = maxAttempts == 0 ? 1 : maxAttempts;
    waitSeconds = waitSeconds == 0 ? 1 : waitSeconds;
    for (std::size_t attempt = 1;; ++attempt)
    {
        if (stop.load())
        {
            throw std::runtime_error(
                fmt::format("{}::{} aborted before attempt {}", description, component, attempt));
        }
        try
        {
            return operation();
        }
        catch (const std::exception& e)
        {
            if (attempt >= maxAttempts)
            {
                LOG_WARNING("[{}] {} - Attempt {}/{}: {}", component, description, attempt, maxAttempts, e.what());
                throw std::runtime_error(fmt::format(
                    "{}::{} failed after {} attempts: {}", description, component, maxAttempts, e.what()));
            }
            LOG_INFO("[{}] {} - Attempt {}/{}: {}", component, description, attempt, maxAttempts, e.what());
        }
        for (std::size_t waited = 0; waited < waitSeconds; ++waited)
        {
            if (stop.load())
            {
                throw std::runtime_error(
                    fmt::format("{}::{} aborted during retry wait (attempt {})", description, component, attempt));
            }
            if (sleep)
            {
                sleep(std::chrono::seconds(1));
            }
            else
            {
                // sleep_for resumes a sleep cut short by a signal.
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        }
    }
}
} // namespace base::utils
