// What the auth tests share: a log capture, waits on a condition, file writes and
// replacements, a manual clock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <module_log/moduleLog.hpp>
#include <testkit/temporaryDirectory.hpp>

namespace authtest
{

struct LogLine
{
    int level;
    std::string tag;
    std::string text;
};

/// Records every module log line; installed once per test program.
class LogCapture
{
public:
    static LogCapture& instance()
    {
        static LogCapture capture;
        return capture;
    }

    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }

    std::vector<LogLine> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

    std::size_t count(const std::string& fragment) const
    {
        std::lock_guard lock(m_mutex);
        std::size_t n = 0;
        for (const auto& line : m_lines)
        {
            n += line.text.find(fragment) != std::string::npos ? 1 : 0;
        }
        return n;
    }

private:
    LogCapture()
    {
        Log::assignLogFunction(
            [this](int level, const char* tag, const char*, int, const char*, const char* format, va_list args)
            {
                char buffer[2048];
                std::vsnprintf(buffer, sizeof(buffer), format, args);
                std::lock_guard lock(m_mutex);
                m_lines.push_back({level, tag, buffer});
            });
    }

    mutable std::mutex m_mutex;
    std::vector<LogLine> m_lines;
};

inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(4000))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (condition())
        {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

using TempDir = testkit::TemporaryDirectory;

inline void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

/// Writes a new version beside the file and renames it over, as the writers do.
inline void replaceFile(const std::string& path, const std::string& content)
{
    writeFile(path + ".tmp", content);
    std::filesystem::rename(path + ".tmp", path);
}

/// A steady clock the test moves by hand.
struct ManualClock
{
    std::shared_ptr<std::atomic<std::int64_t>> now {std::make_shared<std::atomic<std::int64_t>>(1'000'000'000)};

    std::function<std::int64_t()> function() const
    {
        auto shared = now;
        return [shared] { return shared->load(); };
    }
    void advanceSeconds(std::int64_t seconds) const { *now += seconds * 1'000'000'000; }
};

} // namespace authtest
