// A responder that keeps the answer it is given, or throws, for the downstream tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "portald/http_server/httpTypes.hpp"

namespace portald::downstream::test
{

// Keeps the answer it is given; may be told to throw instead.
class RecordingResponder final : public http::IHttpResponder
{
public:
    explicit RecordingResponder(bool throws = false)
        : m_throws(throws)
    {
    }

    void send(http::HttpResponse response) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_answer = std::move(response);
        }
        m_sent.notify_all();
        if (m_throws)
        {
            throw std::runtime_error("transport gone");
        }
    }

    std::optional<http::HttpResponse> waitForAnswer(std::chrono::milliseconds wait = std::chrono::seconds(2))
    {
        std::unique_lock lock(m_mutex);
        m_sent.wait_for(lock, wait, [this] { return m_answer.has_value(); });
        return m_answer;
    }

private:
    const bool m_throws;
    std::mutex m_mutex;
    std::condition_variable m_sent;
    std::optional<http::HttpResponse> m_answer;
};

} // namespace portald::downstream::test
