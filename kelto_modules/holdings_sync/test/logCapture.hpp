// LogCapture, the module's log lines of a test program, by level.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <module_log/moduleLog.hpp>

namespace synctest
{

struct LogLine
{
    int level;
    std::string tag;
    std::string text;
};

/// Every module log line of the test program, formatted.
class LogCapture
{
public:
    LogCapture()
    {
        Log::assignLogFunction(
            [](int level, const char* tag, const char*, int, const char*, const char* format, va_list args)
            {
                char buffer[2048];
                std::vsnprintf(buffer, sizeof(buffer), format, args);
                std::lock_guard lock(mutex());
                lines().push_back({level, tag, buffer});
            });
        clear();
    }
    ~LogCapture() { Log::assignLogFunction(nullptr); }

    static void clear()
    {
        std::lock_guard lock(mutex());
        lines().clear();
    }

    static std::vector<LogLine> all()
    {
        std::lock_guard lock(mutex());
        return lines();
    }

    /// The texts of the lines of one level.
    static std::vector<std::string> texts(int level)
    {
        std::vector<std::string> out;
        for (const auto& line : all())
        {
            if (line.level == level)
            {
                out.push_back(line.text);
            }
        }
        return out;
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<LogLine>& lines()
    {
        static std::vector<LogLine> l;
        return l;
    }
};

inline constexpr int kDebug = 0;
inline constexpr int kInfo = 1;
inline constexpr int kWarning = 2;

} // namespace synctest
