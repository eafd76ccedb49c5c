// A log callback that keeps every line of the server, for the http_server tests.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <module_log/moduleLog.hpp>
#include <log_throttle/logThrottle.hpp>

namespace portald::http::test
{

struct LogLine
{
    int level;
    std::string tag;
    std::string text;
};

// Installs a callback that keeps every line; removes it at destruction. The
// throttles of the process start afresh, so the lines a test sees do not
// depend on the tests that ran before it.
class LogCapture
{
public:
    LogCapture()
    {
        portald::common::ProcessLogThrottle::TEST_forgetAll();
        Log::assignLogFunction(
            [this](int level, const char* tag, const char*, int, const char*, const char* format, va_list args)
            {
                char buffer[4096];
                std::vsnprintf(buffer, sizeof(buffer), format, args);
                std::lock_guard lock(m_mutex);
                m_lines.push_back({level, tag, buffer});
            });
    }
    ~LogCapture() { Log::assignLogFunction({}); }

    std::vector<LogLine> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    std::vector<std::string> containing(const std::string& fragment) const
    {
        std::vector<std::string> found;
        for (const auto& line : lines())
        {
            if (line.text.find(fragment) != std::string::npos)
            {
                found.push_back(line.text);
            }
        }
        return found;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<LogLine> m_lines;
};

} // namespace portald::http::test
