// SocketServer, a one-thread framed Unix-socket server with per-client limits, used by
// the key store.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <log_throttle/logThrottle.hpp>

#include "socket.hpp"

// What one client may take of the server's single thread.
struct SocketServerLimits
{
    // From a frame's first byte to its last; a client still short of it then is dropped.
    std::chrono::milliseconds frameDeadline {std::chrono::seconds(10)};
    // Frames read from one client before the others get their turn.
    size_t framesPerWake {16};
    // Accepting rests this long after running out of descriptors or memory.
    std::chrono::milliseconds acceptPause {100};
    // Least time between two reports of failed accepts, so a lasting shortage doesn't flood
    // stderr.
    std::chrono::seconds reportInterval {60};
};

// One listening Unix socket served by one epoll thread; every complete frame goes to the callback.
template<typename TSocket, typename TEpoll>
class SocketServer
{
public:
    using Callback = FrameCallback;

    explicit SocketServer(std::string path, SocketServerLimits limits = {})
        : m_path(std::move(path))
        , m_epollFd(TEpoll::create())
        , m_limits(limits)
        , m_acceptReport(std::chrono::nanoseconds(limits.reportInterval).count())
    {
        // Nothing else is open yet. The later failure paths close their descriptors by hand, as
        // the destructor doesn't run after a throwing constructor.
        if (m_epollFd == -1)
        {
            throw std::runtime_error("Error creating epoll instance");
        }
        m_listenSocket = std::make_unique<TSocket>();
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        {
            // Saved because the close that follows may change errno.
            const auto error = errno;
            ::close(m_epollFd);
            throw std::system_error(error, std::system_category(), "Failed to create stop pipe");
        }
        m_stopRead = pipeFds[0];
        m_stopWrite = pipeFds[1];
        // The loop empties the pipe by reading until it would block, so this end must not block.
        if (::fcntl(m_stopRead, F_SETFL, O_NONBLOCK) != 0)
        {
            const auto error = errno;
            closeDescriptors();
            throw std::system_error(error, std::system_category(), "Failed to set stop pipe to non-blocking");
        }
        if (TEpoll::add(m_epollFd, m_stopRead, EPOLLIN | EPOLLET) != 0)
        {
            std::cerr << "Error adding FD to interface." << '\n';
        }
    }

    ~SocketServer()
    {
        // Set before the byte goes out, so the woken loop finds it and leaves.
        m_stop = true;
        // Without a successful listen there is no thread to wake or join.
        if (m_thread.joinable())
        {
            const char byte = 'x';
            while (::write(m_stopWrite, &byte, 1) < 0 && errno == EINTR)
            {
            }
            m_thread.join();
        }
        if (m_listenSocket->fileDescriptor() != -1 &&
            TEpoll::remove(m_epollFd, m_listenSocket->fileDescriptor()) != 0)
        {
            std::cerr << "Error removing FD from interface." << '\n';
        }
        m_listenSocket->closeSocket();
        // Only a file this server put there is removed; after a failed listen the path is left as
        // it is.
        if (m_published)
        {
            std::error_code error;
            // The error_code overload keeps an exception from leaving the destructor.
            std::filesystem::remove(m_path, error);
            if (error)
            {
                std::cerr << "Failed to remove socket file: " << error.message() << '\n';
            }
        }
        {
            // A caller still holding a pointer from getClient keeps that one socket open until it
            // lets go.
            std::lock_guard lock(m_clientsMutex);
            m_clients.clear();
        }
        // Comes last, since removing the listener above still needs the epoll descriptor.
        closeDescriptors();
    }

    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    void listen(const Callback& onFrame)
    {
        m_stop = false;
        // Checked before anything at the path is touched.
        if (m_path.size() > UnixAddress::MAX_PATH)
        {
            throw std::runtime_error("Error setting socket path (too long)");
        }
        // A socket file left by an earlier run goes first. This overload throws when the removal
        // fails, but not when there is no file.
        std::filesystem::remove(m_path);
        // The address points into the temporary UnixAddress, which lives to the end of this
        // statement: splitting the line would leave a dangling pointer.
        m_listenSocket->listen(UnixAddress(m_path).address());
        // Set as soon as the file exists, so the destructor removes it even if a later step fails.
        m_published = true;
        if (TEpoll::add(m_epollFd, m_listenSocket->fileDescriptor(), EPOLLIN) != 0)
        {
            std::cerr << "Error adding FD to interface." << '\n';
        }
        // The callback is copied into the thread, which may outlive the caller's object.
        m_thread = std::thread([this, onFrame] { run(onFrame); });
    }

    // Gives shared ownership, so the socket stays open for the caller even if the loop drops the
    // client meanwhile. Null for an unknown fd.
    std::shared_ptr<TSocket> getClient(int fd)
    {
        std::lock_guard lock(m_clientsMutex);
        const auto found = m_clients.find(fd);
        return found == m_clients.end() ? nullptr : found->second;
    }

    // Switches what epoll reports for a client (EPOLLOUT while answers are queued).
    bool watchClient(int fd, uint32_t events) { return TEpoll::modify(m_epollFd, fd, events) == 0; }

    void processEvent(uint32_t events, int fd, const Callback& onFrame)
    {
        // This reference keeps the socket alive to the end of the event, even after removeClient
        // has erased it from the table.
        const auto client = getClient(fd);
        if (!client)
        {
            return;
        }
        if ((events & EPOLLOUT) != 0)
        {
            try
            {
                client->sendUnsentMessages();
                // The queue is empty: with EPOLLOUT still watched, a writable socket would wake
                // the loop without pause.
                if (!watchClient(fd, EPOLLIN))
                {
                    std::cerr << "Error modifying FD from interface." << '\n';
                }
            }
            catch (const std::exception&)
            {
                // Still full: tried again on the next writable event.
            }
        }
        if ((events & EPOLLIN) != 0)
        {
            try
            {
                // Frames over the limit stay in the kernel, and level-triggered epoll reports them
                // again. With 40 waiting and a limit of 16, the client is served 16, 16 and 8 over
                // three wake-ups, with other clients in between.
                client->read(onFrame, m_limits.framesPerWake, &m_stop);
            }
            catch (const std::exception&)
            {
                // A disconnect, an oversized frame or an exception from onFrame costs this client
                // its connection and leaves the others running.
                removeClient(fd);
                return;
            }
        }
        // Tested after the read, so frames that came in just before a hangup get that read first.
        if ((events & (EPOLLERR | EPOLLHUP)) != 0)
        {
            removeClient(fd);
        }
    }

private:
    using Clock = std::chrono::steady_clock;

    void run(const Callback& onFrame)
    {
        constexpr int MAX_EVENTS = 32;
        epoll_event events[MAX_EVENTS];
        while (!m_stop)
        {
            const int count = TEpoll::wait(m_epollFd, events, MAX_EVENTS, nextWakeMs(Clock::now()));
            // Runs on each pass, as the wake-up may be the timeout set for this very moment. After
            // a timeout or an interrupted wait the event loop below has nothing to do.
            resumeAcceptingWhenDue(Clock::now());
            for (int i = 0; i < count && !m_stop; ++i)
            {
                const int fd = events[i].data.fd;
                if (fd == m_listenSocket->fileDescriptor())
                {
                    acceptClient();
                }
                else if (fd == m_stopRead)
                {
                    char byte;
                    while (::read(m_stopRead, &byte, 1) > 0)
                    {
                    }
                    // The remaining events are left, as the byte is written only once m_stop is
                    // set.
                    break;
                }
                else
                {
                    processEvent(events[i].events, fd, onFrame);
                }
            }
            // After the events, so a frame completed in this batch no longer counts as overdue.
            dropOverdueClients(Clock::now());
        }
    }

    // Until the next frame deadline or the end of an accept pause; -1 when neither is pending.
    int nextWakeMs(Clock::time_point now)
    {
        std::optional<Clock::time_point> next;
        if (m_acceptPaused)
        {
            next = m_acceptResume;
        }
        {
            // The table is shared with threads that call getClient.
            std::lock_guard lock(m_clientsMutex);
            for (const auto& [fd, client] : m_clients)
            {
                if (const auto since = client->partialFrameSince())
                {
                    // With the default limit, a frame begun at second 3 is due at second 13,
                    // whatever arrives in between.
                    const auto due = *since + m_limits.frameDeadline;
                    next = next ? std::min(*next, due) : due;
                }
            }
        }
        if (!next)
        {
            return -1;
        }
        // Rounded up: with 0.4 ms left, a timeout of 0 would spin until the deadline, while 1
        // wakes just past it.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
        // A deadline already past gives 0. Left negative, -1 would mean waiting without limit.
        return static_cast<int>(std::clamp<int64_t>(wait, 0, std::numeric_limits<int>::max()));
    }

    // A frame that has not completed in time: its client ends, so it holds no buffer and no descriptor.
    void dropOverdueClients(Clock::time_point now)
    {
        std::lock_guard lock(m_clientsMutex);
        for (auto it = m_clients.begin(); it != m_clients.end();)
        {
            const auto since = it->second->partialFrameSince();
            // Erasing drops the table's reference, and the socket closes once no one else holds
            // it. A client idle between frames has no start time and stays, however long it is
            // silent.
            it = since && now - *since >= m_limits.frameDeadline ? m_clients.erase(it) : std::next(it);
        }
    }

    void pauseAccepting()
    {
        // An empty event mask keeps the listener registered but quiet; new connections wait in its
        // backlog meanwhile.
        if (TEpoll::modify(m_epollFd, m_listenSocket->fileDescriptor(), 0) == 0)
        {
            m_acceptPaused = true;
            m_acceptResume = Clock::now() + m_limits.acceptPause;
        }
    }

    void resumeAcceptingWhenDue(Clock::time_point now)
    {
        // The flag is cleared only if epoll took the change; otherwise the next pass tries again.
        if (m_acceptPaused && now >= m_acceptResume &&
            TEpoll::modify(m_epollFd, m_listenSocket->fileDescriptor(), EPOLLIN) == 0)
        {
            m_acceptPaused = false;
        }
    }

    void acceptClient()
    {
        // Not -1 means this function still owns the descriptor and the catch block must close it.
        int fd = -1;
        try
        {
            // Takes one connection per event; others waiting keep the listener readable and come
            // up on the next pass.
            fd = ::accept4(m_listenSocket->fileDescriptor(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd == -1)
            {
                const int error = errno;
                if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED)
                {
                    return; // the peer left before we took it
                }
                // Level-triggered: without a pause the waiting connection wakes the loop at once again.
                if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM)
                {
                    pauseAccepting();
                }
                throw std::runtime_error(std::string("Failed to accept socket ") + std::strerror(error));
            }
            TSocket::setBufferSizes(fd);
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags == -1)
            {
                throw std::runtime_error("Failed to get socket flags");
            }
            // The single thread relies on this: read goes on until the socket would block, and a
            // blocking client would stall all the others.
            if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1)
            {
                throw std::runtime_error("Failed to set socket flags");
            }
            auto client = std::make_shared<TSocket>(fd);
            // The Socket owns the descriptor now. Left set, a later exception would close it here
            // as well as in the Socket.
            fd = -1;
            // Fetched before the move below empties the pointer.
            const int clientFd = client->fileDescriptor();
            {
                std::lock_guard lock(m_clientsMutex);
                // Entered before epoll knows the descriptor, so an event for it finds its client.
                m_clients[clientFd] = std::move(client);
            }
            if (TEpoll::add(m_epollFd, clientFd, EPOLLIN) != 0)
            {
                std::cerr << "Error adding FD to interface." << '\n';
            }
        }
        catch (const std::exception& e)
        {
            if (fd != -1)
            {
                ::close(fd);
            }
            // The first at once, later ones at most once per interval with the count held back.
            if (const auto report = m_acceptReport.record(); report.report)
            {
                std::cerr << "Failed to initialize client socket: " << e.what();
                if (report.suppressed > 0)
                {
                    std::cerr << " (" << report.suppressed << " more since the last report)";
                }
                std::cerr << '\n';
            }
        }
    }

    void removeClient(int fd)
    {
        std::lock_guard lock(m_clientsMutex);
        m_clients.erase(fd);
    }

    void closeDescriptors()
    {
        // Set to -1 once closed, so a second call does nothing.
        for (int* fd : {&m_stopRead, &m_stopWrite, &m_epollFd})
        {
            if (*fd != -1)
            {
                ::close(*fd);
                *fd = -1;
            }
        }
    }

    std::string m_path;
    std::atomic<bool> m_stop {false};
    int m_stopRead = -1;
    int m_stopWrite = -1;
    int m_epollFd;
    std::unique_ptr<TSocket> m_listenSocket;
    // Keyed by descriptor, and guarded by m_clientsMutex.
    std::unordered_map<int, std::shared_ptr<TSocket>> m_clients;
    std::thread m_thread;
    std::mutex m_clientsMutex;
    bool m_published = false;
    SocketServerLimits m_limits;
    // Takes its interval as a count of nanoseconds: 60 s is passed as 60000000000.
    portald::common::LogThrottle m_acceptReport;
    bool m_acceptPaused = false;
    // Meaningful only while m_acceptPaused is set; the loop thread alone uses both.
    Clock::time_point m_acceptResume;
};
