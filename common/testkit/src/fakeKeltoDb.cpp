// FakeKeltoDb: the size-header listener, its connection threads and the scripted replies.
#include "testkit/fakeKeltoDb.hpp"

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace testkit
{
namespace
{
// Largest body size accepted from a frame header; exactly 16 MiB still passes. Text read as a
// header lands far above it: the bytes "glob" on a little-endian machine give 1651469415.
constexpr std::uint32_t kMaxFrame = 16 * 1024 * 1024;

// The request's text, as the daemon reads it: up to its NUL, if it has one; a request id
// may follow the NUL.
std::string textOf(const std::string& command)
{
    // Without a NUL, find returns npos and substr keeps the whole command.
    return command.substr(0, command.find('\0'));
}

// Reads exactly size bytes, looking at stop between waits; false on close, error or stop.
bool readExactly(int fd, char* out, std::size_t size, const std::atomic<bool>& stop,
                 const std::atomic<bool>& paused, std::string& raw, std::mutex& mutex)
{
    // A size of 0 succeeds at once, so a frame with an empty body counts as a command.
    std::size_t done = 0;
    while (done < size)
    {
        if (stop)
        {
            return false;
        }
        // Tested after stop, so a paused connection can still be shut down.
        if (paused)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // The 20 ms limit lets a thread with an idle peer notice stop or a pause; a blocking recv
        // would hold up the join in closeAll.
        pollfd entry {fd, POLLIN, 0};
        if (::poll(&entry, 1, 20) <= 0)
        {
            continue;
        }
        const auto got = ::recv(fd, out + done, size - done, 0);
        if (got <= 0)
        {
            return false;
        }
        {
            // Bytes are recorded as they arrive, so rawBytes also shows frames that were never
            // completed. The lock is needed because rawBytes copies the same string.
            std::lock_guard lock(mutex);
            raw.append(out + done, static_cast<std::size_t>(got));
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

void writeAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size())
    {
        // MSG_NOSIGNAL turns a write to a closed peer into an error, where SIGPIPE would by
        // default end the test process.
        const auto written = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (written <= 0)
        {
            return;
        }
        done += static_cast<std::size_t>(written);
    }
}

std::string framed(const std::string& payload)
{
    // The header is the payload's length in host byte order, not counting itself: "ok" becomes 6
    // bytes.
    std::string bytes(4, '\0');
    const auto size = static_cast<std::uint32_t>(payload.size());
    std::memcpy(bytes.data(), &size, 4);
    return bytes + payload;
}
} // namespace

FakeKeltoDb::FakeKeltoDb(std::string path)
    : m_path(std::move(path))
{
    listen();
}

FakeKeltoDb::FakeKeltoDb(std::string path, TextScript script)
    : m_path(std::move(path))
    , m_script(
          [script = std::move(script)](const std::string& command)
          {
              auto answer = script(command);
              FakeKdbReply reply;
              if (answer)
              {
                  reply.answer = std::move(*answer);
              }
              else
              {
                  reply.close = true;
              }
              return reply;
          })
{
    listen();
}

FakeKeltoDb::~FakeKeltoDb()
{
    closeAll();
}

void FakeKeltoDb::setScript(Script script)
{
    std::lock_guard lock(m_mutex);
    m_script = std::move(script);
}

void FakeKeltoDb::pauseReading(bool paused)
{
    m_paused = paused;
}

void FakeKeltoDb::listen()
{
    // closeAll leaves this true, and the new accept thread would end at once if it were not reset
    // before the start.
    m_stop = false;
    const auto folder = std::filesystem::path(m_path).parent_path();
    if (!folder.empty())
    {
        std::filesystem::create_directories(folder);
    }
    m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // An equal size is refused too, because the terminating NUL needs a byte.
    if (m_path.size() >= sizeof(address.sun_path))
    {
        throw std::runtime_error("fake kdb: path too long");
    }
    std::strncpy(address.sun_path, m_path.c_str(), sizeof(address.sun_path) - 1);
    ::unlink(m_path.c_str());
    // bind fails on an existing path, so a leftover socket file has to be unlinked first.
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(m_listenFd, 64) != 0)
    {
        ::close(m_listenFd);
        m_listenFd = -1;
        throw std::runtime_error("fake kdb: cannot listen on " + m_path);
    }
    // Started last, since acceptLoop reads m_listenFd without the lock.
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

void FakeKeltoDb::acceptLoop()
{
    while (!m_stop)
    {
        pollfd entry {m_listenFd, POLLIN, 0};
        if (::poll(&entry, 1, 20) <= 0)
        {
            continue;
        }
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd == -1)
        {
            continue;
        }
        // The descriptor, the raw buffer and the thread are registered under one lock. m_raw is
        // not cleared by a restart, so after two earlier connections the next one gets index 2.
        std::lock_guard lock(m_mutex);
        m_connectionFds.push_back(fd);
        m_raw.emplace_back();
        const auto index = m_raw.size() - 1;
        m_connectionThreads.emplace_back([this, fd, index] { serve(fd, index); });
    }
}

void FakeKeltoDb::serve(int fd, std::size_t index)
{
    // The lookup needs the lock because acceptLoop may be growing the deque; the reference stays
    // valid afterwards, as appending to a deque does not move its elements.
    std::string& raw = [&]() -> std::string&
    {
        std::lock_guard lock(m_mutex);
        return m_raw[index];
    }();
    while (!m_stop)
    {
        char header[4];
        if (!readExactly(fd, header, 4, m_stop, m_paused, raw, m_mutex))
        {
            return;
        }
        std::uint32_t size = 0;
        std::memcpy(&size, header, 4);
        if (size > kMaxFrame)
        {
            std::lock_guard lock(m_mutex);
            ++m_badFrames;
            return;
        }
        std::string command(size, '\0');
        if (!readExactly(fd, command.data(), size, m_stop, m_paused, raw, m_mutex))
        {
            return;
        }
        FakeKdbReply reply;
        {
            // The script runs with m_mutex held: calls from several connections never overlap, and
            // a script must not call this object's locking methods, such as commands or setScript,
            // or it deadlocks.
            std::lock_guard lock(m_mutex);
            m_commands.push_back(command);
            if (m_script)
            {
                reply = m_script(textOf(command));
            }
        }
        m_changed.notify_all();
        if (reply.delay.count() > 0)
        {
            const auto until = std::chrono::steady_clock::now() + reply.delay;
            // Slept in short slices so that a stop cuts a long delay short.
            while (!m_stop && std::chrono::steady_clock::now() < until)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        // close wins over silent, and silent over closeMidFrame. The socket is only shut down
        // here; closeAll closes the descriptor, which is still listed in m_connectionFds.
        if (reply.close)
        {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
        if (reply.silent)
        {
            continue;
        }
        const auto bytes = framed(reply.answer);
        if (reply.closeMidFrame)
        {
            // For "ok" this sends 6 / 2 + 1 = 4 bytes, the header alone; a 5-byte answer gets its
            // header and one byte out.
            writeAll(fd, bytes.substr(0, bytes.size() / 2 + 1));
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
        writeAll(fd, bytes);
    }
}

void FakeKeltoDb::closeAll()
{
    m_stop = true;
    if (m_acceptThread.joinable())
    {
        // Joined first, so that no connection thread can be added after the swap below.
        m_acceptThread.join();
    }
    std::vector<std::thread> threads;
    {
        // The threads are moved out and joined without the lock, because serve takes m_mutex and
        // could otherwise never finish.
        std::lock_guard lock(m_mutex);
        threads.swap(m_connectionThreads);
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    // Descriptors are closed only once no thread uses them, so a reused number cannot be read by
    // mistake.
    std::lock_guard lock(m_mutex);
    for (const int fd : m_connectionFds)
    {
        ::close(fd);
    }
    m_connectionFds.clear();
    // Skipped when already stopped, which lets the destructor follow stop.
    if (m_listenFd != -1)
    {
        ::close(m_listenFd);
        m_listenFd = -1;
        ::unlink(m_path.c_str());
    }
}

void FakeKeltoDb::restart()
{
    // The script, the pause and everything recorded so far survive the restart.
    closeAll();
    listen();
}

void FakeKeltoDb::stop()
{
    closeAll();
}

std::vector<std::string> FakeKeltoDb::commands() const
{
    std::lock_guard lock(m_mutex);
    return m_commands;
}

std::vector<std::string> FakeKeltoDb::queries() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> texts;
    for (const auto& command : m_commands)
    {
        texts.push_back(textOf(command));
    }
    return texts;
}

std::vector<std::string> FakeKeltoDb::rawBytes() const
{
    std::lock_guard lock(m_mutex);
    return {m_raw.begin(), m_raw.end()};
}

std::size_t FakeKeltoDb::connectionsAccepted() const
{
    std::lock_guard lock(m_mutex);
    return m_raw.size();
}

std::size_t FakeKeltoDb::badFrames() const
{
    std::lock_guard lock(m_mutex);
    return m_badFrames;
}

bool FakeKeltoDb::waitForCommands(std::size_t count) const
{
    std::unique_lock lock(m_mutex);
    // Counts commands since construction, and gives false if 5 seconds pass first.
    return m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_commands.size() >= count; });
}

} // namespace testkit
