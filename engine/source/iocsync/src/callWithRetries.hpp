#pragma once
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include <base/logging.hpp>

namespace ioc::sync
{
// Runs the operation up to `attempts` times (at least once), waiting
// `waitSeconds` (at least one) between attempts in one-second sleeps so that a
// stop request is seen within a second. Only exceptions count as failures.
template<typename Operation>
auto callWithRetries(std::string_view tag,
                     std::string_view label,
                     std::size_t attempts,
                     std::size_t waitSeconds,
                     const std::function<bool()>& shouldStop,
                     const std::function<void(std::chrono::seconds)>& sleep,
                     Operation&& operation) -> decltype(operation())
{
    attempts = attempts < 1 ? 1 : attempts;
    waitSeconds = waitSeconds < 1 ? 1 : waitSeconds;
    for (std::size_t attempt = 1;; ++attempt)
    {
        if (shouldStop())
        {
            throw std::runtime_error(fmt::format("{}::{} aborted before attempt {}", tag, label, attempt));
        }
        try
        {
            return operation();
        }
        catch (const std::exception& e)
        {
            if (attempt >= attempts)
            {
                LOG_WARNING("[{}] {} - Attempt {}/{}: {}", tag, label, attempt, attempts, e.what());
                throw std::runtime_error(
                    fmt::format("{}::{} failed after {} attempts: {}", tag, label, attempts, e.what()));
            }
            LOG_INFO("[{}] {} - Attempt {}/{}: {}", tag, label, attempt, attempts, e.what());
        }
        for (std::size_t waited = 0; waited < waitSeconds; ++waited)
        {
            if (shouldStop())
            {
                throw std::runtime_error(
                    fmt::format("{}::{} aborted during retry wait (attempt {})", tag, label, attempt));
            }
            sleep(std::chrono::seconds(1));
        }
    }
}
} // namespace ioc::sync
