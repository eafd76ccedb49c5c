// FakeKeltoDb, a scripted stand-in for the database daemon's socket in tests.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testkit
{

/// What the fake database daemon does with one received command.
struct FakeKdbReply
{
    std::string answer {"ok"};
    std::chrono::milliseconds delay {0};
    bool silent {false};       ///< no answer at all
    bool closeMidFrame {false}; ///< half an answer frame, then the connection closes
    bool close {false};         ///< no answer, the connection closes
};

/// The database daemon's size-header socket: each frame read is one command, answered by the
/// script (default "ok"), which sees the command without the NUL the daemons' C client ends it with. Runs one thread per connection; restart closes every connection.
/// The path may be relative (queue/sockets/kdb.sock of a home that is the current directory);
/// its folder is made when missing.
class FakeKeltoDb
{
public:
    using Script = std::function<FakeKdbReply(const std::string& command)>;
    /// Answers with a text; std::nullopt closes the connection without an answer.
    using TextScript = std::function<std::optional<std::string>(const std::string& command)>;

    explicit FakeKeltoDb(std::string path);
    FakeKeltoDb(std::string path, TextScript script);
    ~FakeKeltoDb();
    FakeKeltoDb(const FakeKeltoDb&) = delete;
    FakeKeltoDb& operator=(const FakeKeltoDb&) = delete;

    void setScript(Script script);
    /// While paused nothing is read, so a large frame stays half sent in the peer's queue.
    void pauseReading(bool paused);

    /// Closes the listener and every connection (without reading what is pending), then listens again.
    void restart();
    /// Closes the listener and every connection; the path is gone until restart.
    void stop();

    std::vector<std::string> commands() const;
    /// The commands as text, without the terminating NUL the daemons' C client sends.
    std::vector<std::string> queries() const;
    /// Every byte received, frame headers included, per connection in order of acceptance.
    std::vector<std::string> rawBytes() const;
    std::size_t connectionsAccepted() const;
    /// Frames whose announced length was above 16 MiB (a peer that started mid-frame).
    std::size_t badFrames() const;
    /// Waits up to a few seconds for this many commands in all.
    bool waitForCommands(std::size_t count) const;

private:
    void listen();
    void acceptLoop();
    void serve(int fd, std::size_t index);
    void closeAll();

    std::string m_path;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    Script m_script;
    std::vector<std::string> m_commands;
    std::deque<std::string> m_raw; // a deque: serving threads hold references into it
    std::size_t m_badFrames {0};
    std::atomic<bool> m_stop {false};
    std::atomic<bool> m_paused {false};
    int m_listenFd {-1};
    std::vector<int> m_connectionFds;
    std::thread m_acceptThread;
    std::vector<std::thread> m_connectionThreads;
};

} // namespace testkit
