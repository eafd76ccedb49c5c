// The log capture of the engine daemon tests: the manager log's standard-error copy.
#pragma once
#include <unistd.h>

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include <base/logging/managerLog.hpp>

namespace verdictd::test
{
// Collects the manager log's standard-error copy of what the test logs.
class LogCaptureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        base::logging::ManagerLogDeps deps;
        deps.write = [this](int fd, const char* data, size_t size) -> ssize_t
        {
            if (fd == STDERR_FILENO)
            {
                m_text.append(data, size);
            }
            return static_cast<ssize_t>(size);
        };
        base::logging::setManagerLogDeps({"", "", false, false, true, "kelto-manager"}, deps);
    }

    void TearDown() override { base::logging::setManagerLogDeps({}, {}); }

    std::string taken() { return std::exchange(m_text, {}); }

private:
    std::string m_text;
};
} // namespace verdictd::test
