// FakeKeystore, the vault server's socket as the indexer client's login reads it.
#pragma once
// The vault server's socket as the indexer client sees it: size-prefixed "GET|<family>|<key>" frames
// answered with the stored value as JSON, or with an error while `failWith` is set.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace fakekeystore
{
class FakeKeystore
{
public:
    explicit FakeKeystore(std::filesystem::path path)
        : m_path(std::move(path))
    {
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_path.c_str(), sizeof(address.sun_path) - 1);
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
            || ::listen(m_listener, 8) != 0)
        {
            throw std::runtime_error("the fake key store cannot listen on " + m_path.string());
        }
        m_thread = std::thread([this] { serve(); });
    }

    ~FakeKeystore()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
        std::filesystem::remove(m_path);
    }

    FakeKeystore(const FakeKeystore&) = delete;
    FakeKeystore& operator=(const FakeKeystore&) = delete;

    void put(const std::string& family, const std::string& key, const std::string& value)
    {
        std::lock_guard lock(m_mutex);
        m_values[family + "|" + key] = value;
    }

    // Each answer leaves that long after its request, as from a store waiting for its lock.
    void answerAfter(std::chrono::milliseconds delay) { m_delay = delay; }

    void failWith(std::optional<std::string> message)
    {
        std::lock_guard lock(m_mutex);
        m_failure = std::move(message);
    }

    std::vector<std::string> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    static bool readAll(int fd, void* out, std::size_t size)
    {
        auto* bytes = static_cast<char*>(out);
        while (size > 0)
        {
            const auto got = ::read(fd, bytes, size);
            if (got <= 0)
            {
                return false;
            }
            bytes += got;
            size -= static_cast<std::size_t>(got);
        }
        return true;
    }

    std::string answer(const std::string& request)
    {
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
        }
        std::this_thread::sleep_for(m_delay.load());
        std::lock_guard lock(m_mutex);
        if (m_failure)
        {
            return nlohmann::json {{"message", *m_failure}, {"status", "error"}}.dump();
        }
        const auto first = request.find('|');
        const auto it = m_values.find(request.substr(first + 1));
        const auto second = request.find('|', first + 1);
        return nlohmann::json {{"columnFamily", request.substr(first + 1, second - first - 1)},
                               {"key", request.substr(second + 1)},
                               {"operation", "get"},
                               {"status", "ok"},
                               {"value", it == m_values.end() ? std::string() : it->second}}
            .dump();
    }

    void serve()
    {
        for (;;)
        {
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
            {
                return;
            }
            uint32_t size = 0;
            while (readAll(client, &size, sizeof(size)))
            {
                std::string request(size, '\0');
                if (!readAll(client, request.data(), size))
                {
                    break;
                }
                const auto reply = answer(request);
                const auto length = static_cast<uint32_t>(reply.size());
                std::string frame(reinterpret_cast<const char*>(&length), sizeof(length));
                frame += reply;
                if (::write(client, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
                {
                    break;
                }
            }
            ::close(client);
        }
    }

    std::filesystem::path m_path;
    int m_listener {-1};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::atomic<std::chrono::milliseconds> m_delay {std::chrono::milliseconds(0)};
    std::map<std::string, std::string> m_values;
    std::optional<std::string> m_failure;
    std::vector<std::string> m_requests;
};
} // namespace fakekeystore
