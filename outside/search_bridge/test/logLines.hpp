// Lines, the connector's formatted log lines for the tests that read them.
#pragma once
// The lines a connector logs, formatted, for tests that read them.
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <search_bridge/logFunction.hpp>

namespace loglines
{
class Lines
{
public:
    search_bridge::Logger logger()
    {
        return {"test",
                [this](int, const char*, const char*, int, const char*, const char* format, va_list args)
                {
                    char buffer[512];
                    std::vsnprintf(buffer, sizeof(buffer), format, args);
                    std::lock_guard lock(m_mutex);
                    m_lines.emplace_back(buffer);
                }};
    }

    bool contains(const std::string& text) const
    {
        std::lock_guard lock(m_mutex);
        for (const auto& line : m_lines)
        {
            if (line.find(text) != std::string::npos)
            {
                return true;
            }
        }
        return false;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};
} // namespace loglines
