/*
 * Test helpers that record what the code under test sends and logs. Both write under a mutex, as
 * calls may come from several threads. The recorded answers are plain public vectors read without
 * that lock, so a test looks at them once sending is over, while log lines are handed out as
 * copies.
 */
#ifndef PORTALD_ENDPOINTS_TEST_RECORDING_RESPONDER_HPP
#define PORTALD_ENDPOINTS_TEST_RECORDING_RESPONDER_HPP

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <module_log/moduleLog.hpp>
#include <portald/http_server/httpTypes.hpp>

namespace endpointstest
{

/// Keeps every answer handed to it.
class RecordingResponder : public portald::http::IHttpResponder
{
public:
    void send(portald::http::HttpResponse response) override
    {
        // The hook runs before the lock is taken, so it may use this responder itself, but it does
        // not yet see the current answer.
        if (onSend)
        {
            onSend();
        }
        std::lock_guard lock(m_mutex);
        sent.push_back(std::move(response));
    }
    void stream(portald::http::StreamResponse response) override
    {
        std::lock_guard lock(m_mutex);
        streamed.push_back(std::move(response));
    }

    std::optional<std::string> header(const std::string& name, std::size_t index = 0) const
    {
        // Names are compared with case, and the first match wins. at() throws when there is no
        // answer at that index.
        for (const auto& [key, value] : sent.at(index).headers)
        {
            if (key == name)
            {
                return value;
            }
        }
        return std::nullopt;
    }

    std::function<void()> onSend;
    std::vector<portald::http::HttpResponse> sent;
    std::vector<portald::http::StreamResponse> streamed;

private:
    std::mutex m_mutex;
};

struct LogLine
{
    int level;
    std::string tag;
    std::string text;
};

/// Keeps every module log line while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        // The log function is shared by the process and points to this object, so the destructor
        // must clear it. Only one capture should live at a time: a second replaces the first.
        Log::assignLogFunction(
            [this](int level, const char* tag, const char*, int, const char*, const char* format, va_list args)
            {
                char buffer[8192];
                // Longer lines are cut to 8191 characters.
                std::vsnprintf(buffer, sizeof(buffer), format, args);
                std::lock_guard lock(m_mutex);
                m_lines.push_back({level, tag, buffer});
            });
    }
    ~LogCapture() { Log::assignLogFunction({}); }

    std::vector<LogLine> containing(const std::string& fragment) const
    {
        std::lock_guard lock(m_mutex);
        std::vector<LogLine> found;
        for (const auto& line : m_lines)
        {
            if (line.text.find(fragment) != std::string::npos)
            {
                found.push_back(line);
            }
        }
        return found;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<LogLine> m_lines;
};

} // namespace endpointstest

#endif // PORTALD_ENDPOINTS_TEST_RECORDING_RESPONDER_HPP
