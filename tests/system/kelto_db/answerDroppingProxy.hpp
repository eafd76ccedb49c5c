// AnswerDroppingProxy: a relay in front of kdb.sock that loses chosen answers.
#pragma once
// Clients connect to it as to the daemon. It passes each request on, and for those its
// rule picks it takes the daemon's answer, runs the test's hook (a kill, say) and closes
// the client's connection instead: the change is made and its client never hears of it.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace systemtest
{
class AnswerDroppingProxy
{
public:
    // The request's text (up to its NUL): true to lose its answer.
    using Rule = std::function<bool(const std::string& text)>;

    AnswerDroppingProxy(const std::filesystem::path& path, std::filesystem::path upstream, Rule rule,
                        std::function<void()> atDrop = {})
        : m_upstream(std::move(upstream))
        , m_rule(std::move(rule))
        , m_atDrop(std::move(atDrop))
    {
        std::filesystem::create_directories(path.parent_path());
        m_listener = listenOn(path);
        m_thread = std::thread([this] { serve(); });
    }
    ~AnswerDroppingProxy()
    {
        m_stop = true;
        m_thread.join();
        close(m_listener);
    }
    AnswerDroppingProxy(const AnswerDroppingProxy&) = delete;
    AnswerDroppingProxy& operator=(const AnswerDroppingProxy&) = delete;

    int dropped() const { return m_dropped; }

private:
    static sockaddr_un address(const std::filesystem::path& path)
    {
        sockaddr_un where {};
        where.sun_family = AF_UNIX;
        std::strncpy(where.sun_path, path.c_str(), sizeof(where.sun_path) - 1);
        return where;
    }
    static int listenOn(const std::filesystem::path& path)
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un where = address(path);
        unlink(path.c_str());
        bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof(where));
        listen(fd, 16);
        return fd;
    }

    // Exactly size bytes, looking at the stop flag between waits.
    bool readExactly(int fd, char* out, size_t size) const
    {
        for (size_t done = 0; done < size;)
        {
            pollfd entry {fd, POLLIN, 0};
            if (m_stop)
            {
                return false;
            }
            if (poll(&entry, 1, 50) <= 0)
            {
                continue;
            }
            const ssize_t got = recv(fd, out + done, size - done, 0);
            if (got <= 0)
            {
                return false;
            }
            done += static_cast<size_t>(got);
        }
        return true;
    }
    bool readFrame(int fd, std::string& frame) const
    {
        frame.assign(4, '\0');
        if (!readExactly(fd, frame.data(), 4))
        {
            return false;
        }
        uint32_t length = 0;
        std::memcpy(&length, frame.data(), 4);
        frame.resize(4 + length);
        return readExactly(fd, frame.data() + 4, length);
    }
    static bool writeAll(int fd, const std::string& bytes)
    {
        return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    // One client connection at a time: the test's client asks one question at a time.
    void relay(int client)
    {
        const int daemon = socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un where = address(m_upstream);
        if (connect(daemon, reinterpret_cast<const sockaddr*>(&where), sizeof(where)) == 0)
        {
            std::string request;
            std::string answer;
            while (readFrame(client, request) && writeAll(daemon, request) && readFrame(daemon, answer))
            {
                if (m_rule(request.substr(4, request.find('\0', 4) - 4)))
                {
                    ++m_dropped;
                    if (m_atDrop)
                    {
                        m_atDrop();
                    }
                    break;
                }
                if (!writeAll(client, answer))
                {
                    break;
                }
            }
        }
        close(daemon);
        close(client);
    }

    void serve()
    {
        while (!m_stop)
        {
            pollfd entry {m_listener, POLLIN, 0};
            if (poll(&entry, 1, 50) > 0)
            {
                if (const int client = accept(m_listener, nullptr, nullptr); client >= 0)
                {
                    relay(client);
                }
            }
        }
    }

    std::filesystem::path m_upstream;
    Rule m_rule;
    std::function<void()> m_atDrop;
    int m_listener {-1};
    std::atomic<bool> m_stop {false};
    std::atomic<int> m_dropped {0};
    std::thread m_thread;
};
} // namespace systemtest
