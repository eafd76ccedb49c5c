// Socket, the framed stream socket under SocketServer and SocketClient, used by portald's
// module and the key store.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>

#include "packet.hpp"
#include "socketAddress.hpp"

// Carries length-prefixed frames over a non-blocking stream descriptor. Reading runs as a small
// state machine: header bytes gather first, then the payload they announce, and progress stays in
// members so a frame may arrive over many calls to read. Sending writes straight to the socket
// while nothing is queued; what the peer can't take yet waits in a queue that sendUnsentMessages
// drains in order. The send side has its own mutex, but reading, connecting and closing take no
// lock around the descriptor or the read state, so callers must keep those apart themselves.
constexpr size_t SOCKET_BUFFER_SIZE = 64 * 1024;

using FrameCallback =
    std::function<void(int fd, const char* data, unsigned int size, const char* header, unsigned int headerSize)>;

// A non-blocking stream socket carrying length-prefixed frames both ways.
template<typename TOSPrimitives, typename TProtocol>
class Socket : public TOSPrimitives
{
public:
    // Takes ownership of fd, which is closed with this object. With -1 there is no descriptor
    // until connect or listen opens one.
    explicit Socket(int fd = -1)
        : m_fd(fd)
        , m_readBuffer(SOCKET_BUFFER_SIZE)
        , m_sendBuffer(SOCKET_BUFFER_SIZE)
    {
    }

    ~Socket() override { closeSocket(); }

    // A copy would own the same descriptor and close it a second time.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int fileDescriptor() const { return m_fd; }

    // Reads the frames the socket holds and hands each to onFrame. Returns the number
    // handed over once the socket would block, after maxFrames, or when stop is seen
    // set between frames. A frame's buffer grows with the bytes that arrive, never to
    // what a header merely announces.
    size_t read(const FrameCallback& onFrame,
                size_t maxFrames = std::numeric_limits<size_t>::max(),
                const std::atomic<bool>* stop = nullptr)
    {
        if (m_fd == -1)
        {
            throw std::runtime_error("Invalid socket");
        }
        size_t frames = 0;
        // Tested before each recv, so a stop can also end the call in the middle of a frame; the
        // progress kept in the members lets a later call go on from there.
        while (frames < maxFrames && (stop == nullptr || !stop->load()))
        {
            char* target = nullptr;
            size_t room = m_wanted - m_done;
            if (m_inHeader)
            {
                // A header may come in pieces: after 3 of its 4 bytes m_done is 3, and the next
                // recv asks for the last one.
                target = m_header + m_done;
            }
            else
            {
                if (m_done == m_readBuffer.size())
                {
                    // Grow before recv, since a room of 0 would make recv return 0 and look like a
                    // disconnect. For a 200000-byte payload the buffer goes from 65536 to 131072
                    // and then to 200000, each step taken only after the previous size has been
                    // filled.
                    m_readBuffer.resize(std::min<size_t>(m_wanted, m_readBuffer.size() * 2));
                }
                target = m_readBuffer.data() + m_done;
                room = std::min<size_t>(m_wanted, m_readBuffer.size()) - m_done;
            }
            const auto received = this->recv(m_fd, target, room, 0);
            if (received == 0)
            {
                throw std::runtime_error("Remote shutdown / disconnect.");
            }
            if (received < 0)
            {
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                {
                    // Drained for now. A half-read header or payload stays in the members for the
                    // next call.
                    return frames;
                }
                if (errno == EINTR)
                {
                    continue;
                }
                throw std::runtime_error("Error reading from socket.");
            }
            if (m_inHeader && m_done == 0)
            {
                // Stamped at the first header byte and left alone afterwards, so a peer that
                // trickles bytes doesn't move the start time.
                m_frameSince = std::chrono::steady_clock::now();
            }
            m_done += static_cast<uint32_t>(received);
            if (m_done < m_wanted)
            {
                continue;
            }
            if (m_inHeader)
            {
                const auto length = TProtocol::readHeader(m_header);
                if (length > TProtocol::MAX_FRAME_SIZE)
                {
                    // A length of exactly MAX_FRAME_SIZE passes and one byte more throws. The
                    // payload that follows is not skipped, so the stream has lost its frame
                    // boundary and the caller has to end the connection.
                    resetPhase();
                    throw std::runtime_error("Invalid packet size.");
                }
                if (length > 0)
                {
                    // Switches to the payload phase. An empty frame skips this step and falls
                    // through to the callback with length 0.
                    m_inHeader = false;
                    m_done = 0;
                    m_wanted = length;
                    continue;
                }
            }
            // Taken before resetPhase, which overwrites both values it depends on.
            const auto length = m_inHeader ? 0U : m_wanted;
            // Reset before the callback, so that an exception from onFrame leaves the reader at a
            // frame boundary instead of inside a finished frame.
            resetPhase();
            // The data pointer refers to m_readBuffer, which the next frame overwrites: a callback
            // that needs the bytes later must copy them.
            onFrame(m_fd, m_readBuffer.data(), length, nullptr, 0);
            ++frames;
            if (m_readBuffer.size() > SOCKET_BUFFER_SIZE)
            {
                // Gives back the memory of a large frame, so an idle connection doesn't keep its
                // peak size.
                m_readBuffer.resize(SOCKET_BUFFER_SIZE);
                m_readBuffer.shrink_to_fit();
            }
        }
        return frames;
    }

    // When the first byte of a frame not yet complete arrived; nothing between frames.
    std::optional<std::chrono::steady_clock::time_point> partialFrameSince() const
    {
        // In the payload phase m_done can be 0 as well, but the header has arrived by then, so
        // that counts as a partial frame.
        if (m_inHeader && m_done == 0)
        {
            return std::nullopt;
        }
        return m_frameSince;
    }

    // Sends one frame; what the socket can't take now is queued and the call throws.
    void send(const char* data, uint32_t size)
    {
        std::lock_guard lock(m_sendMutex);
        const size_t frameSize = size + TProtocol::HEADER_SIZE;
        if (frameSize > m_sendBuffer.size())
        {
            m_sendBuffer.resize(frameSize + 1);
        }
        TProtocol::writeHeader(size, m_sendBuffer.data());
        std::memcpy(m_sendBuffer.data() + TProtocol::HEADER_SIZE, data, size);
        if (!m_unsent.empty())
        {
            // Earlier frames are still waiting, so this one goes behind them: writing it now would
            // reorder frames or land inside a half-sent one. Nothing is thrown in this case.
            m_unsent.emplace_back(m_sendBuffer.data(), static_cast<uint32_t>(frameSize));
            return;
        }
        size_t sent = 0;
        while (sent < frameSize)
        {
            // Named through the base because Socket's own send hides it. MSG_NOSIGNAL turns a
            // write to a closed peer into an EPIPE error instead of a SIGPIPE that could end the
            // process.
            const auto written = TOSPrimitives::send(m_fd, m_sendBuffer.data() + sent, frameSize - sent, MSG_NOSIGNAL);
            if (written < 0 && errno == EINTR)
            {
                continue;
            }
            if (written <= 0)
            {
                // Saved first, since the allocation below may change errno.
                const auto error = errno;
                // The whole frame is kept with its progress, so a reconnection can tell a started one.
                m_unsent.emplace_back(
                    m_sendBuffer.data(), static_cast<uint32_t>(frameSize), static_cast<uint32_t>(sent));
                throw std::runtime_error(std::string("Error sending data to socket: ") + std::strerror(error));
            }
            sent += static_cast<size_t>(written);
        }
        if (m_sendBuffer.size() > SOCKET_BUFFER_SIZE)
        {
            m_sendBuffer.resize(SOCKET_BUFFER_SIZE);
            m_sendBuffer.shrink_to_fit();
        }
    }

    // Writes the queued frames; returns once the queue is empty, throws while the socket is still full.
    void sendUnsentMessages()
    {
        std::lock_guard lock(m_sendMutex);
        while (!m_unsent.empty())
        {
            // Only the front packet can be partly sent, as the ones behind it wait until it is
            // popped.
            auto& packet = m_unsent.front();
            const auto written = TOSPrimitives::send(m_fd, packet.remaining(), packet.remainingSize(), MSG_NOSIGNAL);
            if (written < 0 && errno == EINTR)
            {
                continue;
            }
            if (written <= 0)
            {
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                {
                    // The packet stays at the front with its offset, and the next call resumes at
                    // the first unsent byte.
                    throw std::runtime_error("Waiting for socket to be ready");
                }
                throw std::system_error(errno, std::system_category(), "Error sending data to socket");
            }
            packet.advance(static_cast<uint32_t>(written));
            if (packet.remainingSize() == 0)
            {
                m_unsent.pop_front();
            }
        }
    }

    // Opens a new socket of the given type and starts connecting it; a connection in progress counts
    // as success. Queued frames stay for the new peer, except one whose head went out on the old
    // connection: its tail alone would have the peer read mid-frame.
    void connect(const SocketAddress& address, int type)
    {
        if (m_fd != -1)
        {
            closeDescriptor();
        }
        resetReadState();
        {
            std::lock_guard lock(m_sendMutex);
            // If 40 bytes of a 100-byte frame went out, the new peer would take byte 41 for the
            // start of a header. The frame is dropped whole; unstarted ones behind it are kept.
            if (!m_unsent.empty() && m_unsent.front().started())
            {
                m_unsent.pop_front();
            }
        }
        // On a later failure the descriptor stays in m_fd, and the next connect closes it before
        // opening another.
        m_fd = this->socket(address.kind == SocketAddress::UNIX ? AF_UNIX : AF_INET, type, 0);
        if (m_fd == -1)
        {
            throw std::runtime_error("Error creating socket.");
        }
        int result = 0;
        do
        {
            result = TOSPrimitives::connect(m_fd, address.address, address.length);
        } while (result != 0 && errno == EINTR);
        if (result != 0 && errno != EINPROGRESS && errno != EAGAIN)
        {
            throw std::system_error(errno, std::generic_category(), "Error connecting to socket");
        }
        setBufferSizes(m_fd);
    }

    // Bytes still queued for the peer (frames and a started frame's tail).
    size_t unsentCount() const
    {
        std::lock_guard lock(m_sendMutex);
        // Counts queue entries: a half-sent frame is one, whatever number of its bytes remain.
        return m_unsent.size();
    }

    // Forgets a partial frame, whose remaining bytes would not arrive on a new connection.
    void resetReadState()
    {
        resetPhase();
        if (m_readBuffer.size() > SOCKET_BUFFER_SIZE)
        {
            m_readBuffer.resize(SOCKET_BUFFER_SIZE);
            m_readBuffer.shrink_to_fit();
        }
    }

    void listen(const SocketAddress& address)
    {
        // One listener per object. The failure paths below set m_fd back to -1, so listen can be
        // tried again after an error.
        if (m_fd != -1)
        {
            throw std::runtime_error("Socket already initialized");
        }
        const int domain = address.kind == SocketAddress::UNIX ? AF_UNIX : AF_INET;
        m_fd = this->socket(domain, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_fd == -1)
        {
            throw std::runtime_error("Failed to create socket");
        }
        const int enable = 1;
        if (this->setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &enable, sizeof(enable)) != 0)
        {
            closeDescriptor();
            throw std::runtime_error("Failed to set socket options");
        }
        if (address.kind == SocketAddress::UNIX)
        {
            // Valid only because kind says UNIX: the caller must then have passed a sockaddr_un.
            const auto& unixAddress = *reinterpret_cast<const sockaddr_un*>(address.address);
            const auto parent = std::filesystem::path(unixAddress.sun_path).parent_path();
            try
            {
                if (!parent.empty() && !std::filesystem::exists(parent))
                {
                    std::filesystem::create_directories(parent);
                }
            }
            catch (...)
            {
                closeDescriptor();
                throw;
            }
            bindUnix(unixAddress);
        }
        else if (this->bind(m_fd, address.address, address.length) != 0)
        {
            const auto error = errno;
            closeDescriptor();
            throw std::runtime_error(std::string("Failed to bind socket ") + std::strerror(error));
        }
        if (TOSPrimitives::listen(m_fd, 128) != 0)
        {
            const auto error = errno;
            closeDescriptor();
            throw std::runtime_error(std::string("Failed to listen socket ") + std::strerror(error));
        }
        setBufferSizes(m_fd);
    }

    // Publishes the socket file under its final name only once it has its final mode.
    void bindUnix(const sockaddr_un& target)
    {
        // Binds inside a fresh private directory, sets the mode there and renames the socket into
        // place, so clients can't find it under its final name with a mode taken from the umask.
        const std::string targetPath(target.sun_path);
        const auto slash = targetPath.rfind('/');
        // The directory sits beside the target because rename can't cross file systems:
        // /run/a/sock gives /run/a/.wXXXXXX, and a name without a slash uses the working
        // directory.
        std::string pattern =
            (slash == std::string::npos ? std::string() : targetPath.substr(0, slash + 1)) + ".wXXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
        {
            const auto error = errno;
            closeDescriptor();
            throw std::runtime_error(std::string("Failed to create bind directory ") + std::strerror(error));
        }

        int error = 0;
        // From here the directory is reached through its descriptor, so a change of its name can't
        // redirect the steps below.
        const int dirFd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (dirFd == -1)
        {
            error = errno;
        }
        else
        {
            // Confirms that what was opened is a directory of this user, closed to group and
            // others, as mkdtemp makes it.
            struct stat info {};
            if (::fstat(dirFd, &info) != 0)
            {
                error = errno;
            }
            else if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
            {
                error = EPERM;
            }
        }
        if (error == 0)
        {
            // The /proc path stays short however long the target is, so the temporary name can't
            // overflow sun_path.
            sockaddr_un viaDirectory {};
            viaDirectory.sun_family = AF_UNIX;
            std::snprintf(viaDirectory.sun_path, sizeof(viaDirectory.sun_path), "/proc/self/fd/%d/s", dirFd);
            // The order matters: the mode is set before the rename makes the socket visible. The
            // rename also replaces a file already at the target in one step.
            if (this->bind(m_fd, reinterpret_cast<const sockaddr*>(&viaDirectory), sizeof(viaDirectory)) != 0 ||
                ::fchmodat(dirFd, "s", 0660, 0) != 0 || ::renameat(dirFd, "s", AT_FDCWD, targetPath.c_str()) != 0)
            {
                error = errno;
            }
        }
        // A socket left inside would make the rmdir below fail; after a successful rename the
        // directory is already empty.
        if (error != 0 && dirFd != -1)
        {
            ::unlinkat(dirFd, "s", 0);
        }
        if (dirFd != -1)
        {
            ::close(dirFd);
        }
        ::rmdir(pattern.c_str());
        if (error != 0)
        {
            closeDescriptor();
            throw std::runtime_error(std::string("Failed to bind socket ") + std::strerror(error));
        }
    }

    void closeSocket()
    {
        if (m_fd == -1)
        {
            return;
        }
        if (this->shutdown(m_fd, SHUT_WR) != 0)
        {
            std::cerr << "Shutdown error: " << errno << '\n';
        }
        closeDescriptor();
    }

    // Static and given an fd, so it can serve an accepted descriptor before a Socket owns it.
    // Results are ignored: a refused size leaves the system's default.
    static void setBufferSizes(int fd)
    {
        const int size = static_cast<int>(SOCKET_BUFFER_SIZE);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    }

private:
    void resetPhase()
    {
        m_inHeader = true;
        m_done = 0;
        m_wanted = TProtocol::HEADER_SIZE;
    }

    // Marks the socket as closed, so the destructor doesn't close a number the system may have
    // given out again.
    void closeDescriptor()
    {
        this->close(m_fd);
        m_fd = -1;
    }

    int m_fd;
    bool m_inHeader = true;
    // Bytes received in the current phase, header or payload, not in the frame as a whole.
    uint32_t m_done = 0;
    uint32_t m_wanted = TProtocol::HEADER_SIZE;
    char m_header[TProtocol::HEADER_SIZE] {};
    // Meaningful only while partialFrameSince finds a frame in progress.
    std::chrono::steady_clock::time_point m_frameSince;
    std::vector<char> m_readBuffer;
    std::vector<char> m_sendBuffer;
    // Guarded by m_sendMutex, as is m_sendBuffer.
    std::deque<Packet> m_unsent;
    mutable std::mutex m_sendMutex;
};
