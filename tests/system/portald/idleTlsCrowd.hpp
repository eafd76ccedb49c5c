// IdleTlsCrowd, thousands of idle TLS connections against the agent daemon's listener.
#pragma once
// Thousands of TLS connections to 127.0.0.1 that finish their handshake and then send nothing, or the start of a
// head, as a host without a credential opens them: several threads, each with many connects and handshakes in
// flight at once, so that 15,000 are open within seconds. Only the sockets are kept once a handshake is done.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/ssl.h>

namespace portaldtest
{
class IdleTlsCrowd
{
public:
    // Gives up on what is not established within the time. Each sends `sent` once established.
    IdleTlsCrowd(uint16_t port, std::size_t count, const std::function<std::string(std::size_t)>& sourceOf,
                 std::chrono::seconds within, std::string sent = {})
        : m_fds(count, -1)
        , m_sent(std::move(sent))
    {
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
        // The key exchange cheapest to both sides, whatever the machine's OpenSSL configuration prefers.
        SSL_CTX_set1_groups_list(context, "X25519");
        const auto until = std::chrono::steady_clock::now() + within;
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < kThreads; ++t)
        {
            threads.emplace_back([&, t] { openShare(context, port, t, sourceOf, until); });
        }
        for (auto& thread : threads)
        {
            thread.join();
        }
        SSL_CTX_free(context);
    }
    ~IdleTlsCrowd() { close(); }
    IdleTlsCrowd(const IdleTlsCrowd&) = delete;
    IdleTlsCrowd& operator=(const IdleTlsCrowd&) = delete;

    std::size_t established() const
    {
        std::size_t n = 0;
        for (const int fd : m_fds)
        {
            n += fd >= 0 ? 1 : 0;
        }
        return n;
    }

    void close()
    {
        for (int& fd : m_fds)
        {
            if (fd >= 0)
            {
                ::close(fd);
                fd = -1;
            }
        }
    }

private:
    static constexpr std::size_t kThreads = 8;
    static constexpr std::size_t kInFlight = 16;

    struct Pending
    {
        std::size_t index;
        int fd;
        SSL* ssl;
        short events;
    };

    void openShare(SSL_CTX* context, uint16_t port, std::size_t first,
                   const std::function<std::string(std::size_t)>& sourceOf,
                   std::chrono::steady_clock::time_point until)
    {
        std::vector<Pending> pending;
        std::size_t next = first;
        while (std::chrono::steady_clock::now() < until)
        {
            while (pending.size() < kInFlight && next < m_fds.size())
            {
                pending.push_back(start(context, port, next, sourceOf(next)));
                next += kThreads;
            }
            if (pending.empty())
            {
                return;
            }
            std::vector<pollfd> polled;
            for (const auto& p : pending)
            {
                polled.push_back({p.fd, p.events, 0});
            }
            ::poll(polled.data(), polled.size(), 100);
            for (std::size_t i = pending.size(); i-- > 0;)
            {
                if (polled[i].revents != 0 && !step(pending[i]))
                {
                    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
                }
            }
        }
        for (auto& p : pending)
        {
            finish(p, false);
        }
    }

    static Pending start(SSL_CTX* context, uint16_t port, std::size_t index, const std::string& source)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &address.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        SSL* ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        SSL_set_connect_state(ssl);
        return {index, fd, ssl, POLLOUT};
    }

    // One handshake step once the socket is ready; false when the connection is done with.
    bool step(Pending& p)
    {
        const int result = SSL_do_handshake(p.ssl);
        if (result == 1)
        {
            // Small enough for the socket's buffer: it goes out whole at once.
            if (!m_sent.empty())
            {
                SSL_write(p.ssl, m_sent.data(), static_cast<int>(m_sent.size()));
            }
            finish(p, true);
            return false;
        }
        switch (SSL_get_error(p.ssl, result))
        {
            case SSL_ERROR_WANT_READ: p.events = POLLIN; return true;
            case SSL_ERROR_WANT_WRITE: p.events = POLLOUT; return true;
            default: finish(p, false); return false;
        }
    }

    void finish(Pending& p, bool established)
    {
        SSL_free(p.ssl);
        if (established)
        {
            m_fds[p.index] = p.fd;
        }
        else
        {
            ::close(p.fd);
        }
    }

    std::vector<int> m_fds;
    const std::string m_sent;
};

} // namespace portaldtest
