// Log capture for the engine's tests: the manager log routed to standard error
// and its copy taken into a string.
#pragma once
#include <mutex>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <unistd.h>

#include <base/logging/managerLog.hpp>

namespace testutils
{
// Manager log settings that write to standard error only.
inline base::logging::ManagerLogConfig stderrOnly()
{
    base::logging::ManagerLogConfig config;
    config.writePlain = false;
    config.writeJson = false;
    config.writeStderr = true;
    return config;
}

// Log records go to standard error only, where a test can capture them.
class StderrLogging : public ::testing::Environment
{
public:
    void SetUp() override
    {
        base::logging::setManagerLogDeps(stderrOnly(), {});
    }
};

// Routes the manager log's standard-error copy into a string.
class LogCapture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        base::logging::ManagerLogDeps deps;
        deps.write = [this](int fd, const char* data, size_t size) -> ssize_t
        {
            if (fd == STDERR_FILENO)
            {
                std::lock_guard lock(m_mutex);
                m_text.append(data, size);
            }
            return static_cast<ssize_t>(size);
        };
        base::logging::setManagerLogDeps(stderrOnly(), deps);
    }

    void TearDown() override { base::logging::setManagerLogDeps({}, {}); }

    // What was logged since the last call.
    std::string taken()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_text, {});
    }

private:
    std::mutex m_mutex;
    std::string m_text;
};
} // namespace testutils
