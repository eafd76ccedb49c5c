// SocketClient, a reconnecting framed Unix-socket client, used by portald's module.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "socketAddress.hpp"

// One socket to a Unix path and one thread that connects it, reconnects it with growing delays
// (2, 4, 8, 16, then every 30 s) and hands every received frame to onRead.
template<typename TSocket, typename TEpoll>
class SocketClient
{
public:
    using ReadCallback = std::function<void(const char*, uint32_t, const char*, uint32_t)>;
    using ErrorCallback = std::function<void(const std::string&)>;
    // Waits out one reconnection delay; returns early when the client stops. The default waits on
    // the client's wake-up; tests pass one that returns at once.
    using DelayWait = std::function<void(std::chrono::seconds)>;

    // Non-blocking is essential: the thread reads until the socket would block, holding m_lock, so
    // a blocking type would hang it there and shut out senders.
    static constexpr int DEFAULT_TYPE = SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC;
    static constexpr int MAX_DELAY_SECONDS = 30;

    SocketClient(std::string path, ErrorCallback onError, DelayWait delayWait = {})
        : m_path(std::move(path))
        , m_onError(std::move(onError))
        , m_delayWait(std::move(delayWait))
    {
        // Only the epoll instance, an unopened socket and the stop pipe are set up here;
        // connecting starts with the thread.
        m_epollFd = TEpoll::create();
        if (m_epollFd == -1)
        {
            throw std::runtime_error("Error creating epoll instance");
        }
        m_socket = std::make_shared<TSocket>();
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        {
            ::close(m_epollFd);
            // The destructor doesn't run when a constructor throws, so each failure path closes
            // what was opened before it.
            throw std::runtime_error("Failed to create stop pipe");
        }
        m_stopRead = pipeFds[0];
        m_stopWrite = pipeFds[1];
        // The thread empties the pipe by reading until nothing is left; on a blocking pipe that
        // last read would never return.
        if (::fcntl(m_stopRead, F_SETFL, O_NONBLOCK) != 0)
        {
            closeDescriptors();
            throw std::runtime_error("Failed to set stop pipe to non-blocking");
        }
        if (TEpoll::add(m_epollFd, m_stopRead, EPOLLIN | EPOLLET) != 0)
        {
            std::cerr << "Error adding FD to interface." << std::endl;
        }
    }

    // Joins the thread: never release a client from one of its own callbacks.
    ~SocketClient()
    {
        // Set before the byte is written, so the thread sees it once the pipe wakes it from epoll.
        m_stopping = true;
        const char byte = 'x';
        while (::write(m_stopWrite, &byte, 1) < 0 && errno == EINTR)
        {
        }
        {
            // The mutex closes the gap between the waiter's test of m_stopping and its sleep. A
            // notification falling in between would be lost, and the join would last out the rest
            // of the delay, up to 30 s.
            std::lock_guard wake(m_wakeMutex);
            m_wakeup.notify_all();
        }
        if (m_thread.joinable())
        {
            m_thread.join();
        }
        m_socket.reset();
        closeDescriptors();
    }

    SocketClient(const SocketClient&) = delete;
    SocketClient& operator=(const SocketClient&) = delete;

    // Starts the thread and returns at once; a second call does nothing.
    void connect(const ReadCallback& onRead, const std::function<void()>& onConnect = [] {}, int type = DEFAULT_TYPE)
    {
        // Still joinable after the thread has ended on an error, so connect can't restart such a
        // client.
        if (m_thread.joinable())
        {
            return;
        }
        // The callbacks are copied into the thread's closure, as the caller's objects may be gone
        // long before it ends.
        m_thread = std::thread([this, onRead, onConnect, type] { run(onRead, onConnect, type); });
    }

    // Sends one frame, or queues it for the next output readiness. A send error is reported once
    // through onError until the queue is found empty again; it never reaches the caller.
    void send(const char* data, uint32_t size)
    {
        // Shared, so several threads may send at once while a reconnection or a read keeps them
        // out. The socket's own mutex orders the frames.
        std::shared_lock shared(m_lock);
        try
        {
            m_socket->send(data, size);
        }
        catch (const std::exception& e)
        {
            // exchange lets one thread through for each run of failures. The callback runs with
            // m_lock held, so it must not call send on this client.
            if (!m_sendFailed.exchange(true) && m_onError)
            {
                m_onError("Failed to send data to socket '" + m_path + "': " + e.what());
            }
            // Without a descriptor there is nothing to watch yet; handleConnect registers the new
            // one for output anyway, and the queued frame goes out then.
            if (m_socket->fileDescriptor() != -1 &&
                TEpoll::modify(m_epollFd, m_socket->fileDescriptor(), EPOLLIN | EPOLLOUT) != 0)
            {
                std::cerr << "Error modifying FD from interface." << std::endl;
            }
            return;
        }
        // A send that merely joins the queue doesn't throw, so success alone proves nothing:
        // recovery needs an empty queue. It is noticed by a later send, not by the flush itself.
        if (m_sendFailed && m_socket->unsentCount() == 0)
        {
            m_sendFailed = false;
            if (m_onError)
            {
                m_onError("Recovered sending data to socket '" + m_path + "'.");
            }
        }
    }

    const std::string& path() const { return m_path; }

    // Connects or reconnects, retrying until it succeeds or the client stops.
    void handleConnect(int type)
    {
        // Built outside the retry loop, because a path that is too long stays so: the exception
        // reaches run, which ends the thread.
        const UnixAddress address(m_path);
        std::unique_lock exclusive(m_lock);
        int delay = 1;
        while (true)
        {
            try
            {
                // Closes the previous descriptor, which also takes it out of epoll, so the new one
                // needs an add and not a modify.
                m_socket->connect(address.address(), type);
                // Output readiness tells that a pending connection has completed, and starts the
                // flush that calls onConnect.
                if (TEpoll::add(m_epollFd, m_socket->fileDescriptor(), EPOLLIN | EPOLLOUT) != 0)
                {
                    std::cerr << "Error adding FD to interface." << std::endl;
                }
                return;
            }
            catch (const std::exception& e)
            {
                // From a start of 1 this gives 2, 4, 8, 16, then 30 in place of 32. Each call of
                // handleConnect starts over.
                delay = std::min(2 * delay, MAX_DELAY_SECONDS);
                if (m_onError)
                {
                    m_onError("Failed to connect to socket '" + m_path + "': " + e.what() + ". Retrying in " +
                              std::to_string(delay) + " seconds.");
                }
            }
            // Released for the delay, so senders can queue their frames instead of blocking until
            // the peer is back.
            exclusive.unlock();
            waitDelay(std::chrono::seconds(delay));
            if (m_stopping)
            {
                return;
            }
            exclusive.lock();
        }
    }

private:
    void waitDelay(std::chrono::seconds delay)
    {
        if (m_delayWait)
        {
            m_delayWait(delay);
            return;
        }
        std::unique_lock wake(m_wakeMutex);
        // The predicate covers a stop set before the wait begins as well as spurious wake-ups.
        m_wakeup.wait_for(wake, delay, [this] { return m_stopping.load(); });
    }

    void run(const ReadCallback& onRead, const std::function<void()>& onConnect, int type)
    {
        try
        {
            handleConnect(type);
        }
        catch (const std::exception& e)
        {
            std::cerr << "Error in epoll: " << e.what() << std::endl;
            m_stopping = true;
            return;
        }
        constexpr int MAX_EVENTS = 32;
        std::vector<epoll_event> events(MAX_EVENTS);
        bool needOnConnect = true;
        // The socket passes no header, so onRead gets the data pointer in its place with a header
        // size of 0.
        const auto onPacket = [&onRead](int, const char* data, uint32_t size, const char* header, uint32_t headerSize)
        { onRead(data, size, header == nullptr ? data : header, headerSize); };
        while (!m_stopping)
        {
            const int count = TEpoll::wait(m_epollFd, events.data(), MAX_EVENTS, -1);
            // An interrupted wait lands here too, and the loop tests m_stopping again.
            if (count <= 0)
            {
                continue;
            }
            try
            {
                for (int i = 0; i < count; ++i)
                {
                    if (events[i].data.fd == m_stopRead)
                    {
                        char byte;
                        while (::read(m_stopRead, &byte, 1) > 0)
                        {
                        }
                        // Leaves the rest of the batch; the loop condition then sees the stop.
                        break;
                    }
                    const auto happened = events[i].events;
                    if ((happened & (EPOLLERR | EPOLLHUP)) != 0)
                    {
                        handleConnect(type);
                        needOnConnect = true;
                        if (m_stopping)
                        {
                            break;
                        }
                    }
                    if ((happened & EPOLLOUT) != 0)
                    {
                        flush(onConnect, needOnConnect);
                    }
                    if ((happened & EPOLLIN) != 0)
                    {
                        // onRead runs inside this call with m_lock held exclusively, so calling
                        // send on the same client from it would deadlock.
                        std::unique_lock exclusive(m_lock);
                        m_socket->read(onPacket);
                    }
                }
            }
            catch (const std::exception&)
            {
                try
                {
                    // Reached by a disconnect or a malformed frame, and also by an exception
                    // thrown from onRead or onConnect: all of them end in a new connection.
                    handleConnect(type);
                    needOnConnect = true;
                }
                catch (const std::exception& e)
                {
                    std::cerr << "Error in epoll: " << e.what() << std::endl;
                    m_stopping = true;
                }
            }
        }
    }

    void flush(const std::function<void()>& onConnect, bool& needOnConnect)
    {
        if (needOnConnect)
        {
            // Called before m_lock is taken, so onConnect may send. Its frames go behind those
            // already queued.
            onConnect();
        }
        // Held over both the flush and the modify. Otherwise a send in between could queue a frame
        // and ask for EPOLLOUT, which the modify would then cancel, leaving the frame stuck.
        std::unique_lock exclusive(m_lock);
        try
        {
            m_socket->sendUnsentMessages();
        }
        catch (const std::exception&)
        {
            // Still full: the rest goes at the next output readiness.
            needOnConnect = false;
            return;
        }
        // The queue is empty, and a writable socket would go on waking the level-triggered loop if
        // output were still watched.
        if (TEpoll::modify(m_epollFd, m_socket->fileDescriptor(), EPOLLIN) != 0)
        {
            std::cerr << "Error modifying FD from interface." << std::endl;
        }
        needOnConnect = false;
    }

    void closeDescriptors()
    {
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
    std::thread m_thread;
    int m_epollFd = -1;
    std::shared_ptr<TSocket> m_socket;
    std::atomic<bool> m_stopping {false};
    std::mutex m_wakeMutex;
    std::condition_variable m_wakeup;
    int m_stopRead = -1;
    int m_stopWrite = -1;
    // Exclusive for connecting, reading and flushing, shared for sending.
    std::shared_mutex m_lock;
    ErrorCallback m_onError;
    DelayWait m_delayWait;
    // True from the first failed send until a send finds the queue empty.
    std::atomic<bool> m_sendFailed {false};
};
