// IngestPoster, the engine benchmarks' poster of ready-made ingest batches over raw sockets.
#pragma once
// Posts ready-made ingest requests to the engine's socket over kept
// connections, one thread each, with raw socket calls: it costs a few
// microseconds a batch, so one core of it feeds every worker of the engine.
// Or the bodies alone, to a stream socket that answers nothing, as syslog
// lines go to a log daemon.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "unixStream.hpp"

namespace verdictd::bench
{
class IngestPoster
{
public:
    // Each body an ingest request whose answer is awaited, or the body alone.
    enum class Framing
    {
        Request,
        Stream
    };

    // One request of each body; a body is an ingest batch of `events` events.
    IngestPoster(std::filesystem::path socket,
                 const std::vector<std::string>& bodies,
                 std::size_t events,
                 Framing framing = Framing::Request)
        : m_socket(std::move(socket))
        , m_events(events)
        , m_answered(framing == Framing::Request)
    {
        for (const auto& body : bodies)
        {
            m_requests.push_back(m_answered ? "POST /events/enriched HTTP/1.1\r\nHost: localhost\r\n"
                                              "Content-Type: application/x-ndjson\r\nContent-Length: "
                                                  + std::to_string(body.size()) + "\r\n\r\n" + body
                                            : body);
        }
    }

    // Posts `count` batches, the bodies in turn, from `connections` threads. A
    // batch refused with 503 is sent again, as the agent listener does; none
    // starts while more than `window` events are posted and not yet out, as
    // `out` tells. False when a batch was refused otherwise or a connection failed.
    bool post(std::size_t count, int connections, uint64_t window, const std::atomic<uint64_t>& out)
    {
        std::atomic<std::size_t> next {0};
        std::atomic<bool> failed {false};
        const auto before = out.load();
        std::vector<std::thread> threads;
        for (int c = 0; c < connections; ++c)
        {
            threads.emplace_back(
                [&]
                {
                    Connection connection(m_socket, m_refusals, m_answered);
                    for (auto at = next++; at < count && !failed; at = next++)
                    {
                        while (at * m_events > out.load() - before + window)
                        {
                            ++m_windowWaits;
                            std::this_thread::sleep_for(std::chrono::microseconds(100));
                        }
                        if (!connection.post(m_requests[at % m_requests.size()]))
                        {
                            failed = true;
                        }
                    }
                });
        }
        for (auto& thread : threads)
        {
            thread.join();
        }
        return !failed;
    }

    // Batches sent again after a 503, and pauses for the window, so far.
    uint64_t refusals() const { return m_refusals.load(); }
    uint64_t windowWaits() const { return m_windowWaits.load(); }

private:
    class Connection
    {
    public:
        Connection(const std::filesystem::path& socket, std::atomic<uint64_t>& refusals, bool answered)
            : m_path(socket)
            , m_refusals(refusals)
            , m_answered(answered)
        {
        }
        ~Connection() { close(); }
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;

        bool post(const std::string& request)
        {
            if (!m_answered)
            {
                return (m_fd >= 0 || open()) && send(request);
            }
            for (int attempt = 0; attempt < 100000; ++attempt)
            {
                const int status = exchange(request);
                if (status == 200)
                {
                    return true;
                }
                if (status != 503)
                {
                    return false;
                }
                ++m_refusals;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return false;
        }

    private:
        // The status of the answer, or 0 when the exchange failed.
        int exchange(const std::string& request)
        {
            if ((m_fd < 0 && !open()) || !send(request))
            {
                return 0;
            }
            m_reply.clear();
            std::size_t headEnd = std::string::npos;
            while ((headEnd = m_reply.find("\r\n\r\n")) == std::string::npos)
            {
                if (!receive())
                {
                    return 0;
                }
            }
            const std::string_view head(m_reply.data(), headEnd);
            const int status = head.size() > 12 ? std::atoi(head.data() + 9) : 0;
            const auto length = headerNumber(head, "content-length:");
            while (m_reply.size() < headEnd + 4 + length)
            {
                if (!receive())
                {
                    return 0;
                }
            }
            if (lowered(head).find("connection: close") != std::string::npos)
            {
                close();
            }
            return status;
        }

        bool send(const std::string& request)
        {
            for (std::size_t sent = 0; sent < request.size();)
            {
                const auto n = ::send(m_fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                {
                    close();
                    return false;
                }
                sent += static_cast<std::size_t>(n);
            }
            return true;
        }

        bool open()
        {
            m_fd = connectUnixStream(m_path);
            return m_fd >= 0;
        }

        void close()
        {
            if (m_fd >= 0)
            {
                ::close(m_fd);
                m_fd = -1;
            }
        }

        bool receive()
        {
            char buffer[4096];
            const auto n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
            {
                close();
                return false;
            }
            m_reply.append(buffer, static_cast<std::size_t>(n));
            return true;
        }

        static std::string lowered(std::string_view text)
        {
            std::string result(text);
            std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return std::tolower(c); });
            return result;
        }

        static std::size_t headerNumber(std::string_view head, std::string_view name)
        {
            const auto text = lowered(head);
            const auto at = text.find(name);
            return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + name.size(), nullptr, 10);
        }

        std::string m_path;
        std::atomic<uint64_t>& m_refusals;
        bool m_answered;
        int m_fd {-1};
        std::string m_reply;
    };

    std::filesystem::path m_socket;
    std::size_t m_events;
    bool m_answered;
    std::vector<std::string> m_requests;
    std::atomic<uint64_t> m_refusals {0};
    std::atomic<uint64_t> m_windowWaits {0};
};
} // namespace verdictd::bench
