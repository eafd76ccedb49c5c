// A responder that records answers, and a search of captured log lines, for the
// endpoint tests.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <logCapture.hpp>
#include <portald/http_server/httpTypes.hpp>

namespace endpointstest
{

using portald::http::test::LogCapture;
using portald::http::test::LogLine;

/// The lines holding the fragment, with their level and tag.
inline std::vector<LogLine> linesWith(const LogCapture& log, const std::string& fragment)
{
    std::vector<LogLine> found;
    for (const auto& line : log.lines())
    {
        if (line.text.find(fragment) != std::string::npos)
        {
            found.push_back(line);
        }
    }
    return found;
}

/// Keeps every answer handed to it.
class RecordingResponder : public portald::http::IHttpResponder
{
public:
    void send(portald::http::HttpResponse response) override
    {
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

} // namespace endpointstest
