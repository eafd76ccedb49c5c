// ScriptedUdsPeer of scriptedUdsPeer.cpp, for tests of malformed or stalled answers.
#pragma once
// A raw scripted peer on a Unix socket, used by the downstream client, scanner
// and module host tests for malformed or stalled answers.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace portald::testsupport
{

/// What the peer does with each connection, one connection at a time.
struct PeerScript
{
    /// Read the request head and its Content-Length body before answering;
    /// false: read nothing at all.
    bool readRequest {true};
    /// Written in order, each with its own send.
    std::vector<std::string> replies;
    /// After the replies: close, or keep the connection open until destroyed.
    bool holdOpen {false};
};

/// A raw stream peer on a real Unix socket, for exchanges a well-behaved HTTP
/// server never produces (partial answers, oversized heads, silence).
class ScriptedUdsPeer
{
public:
    explicit ScriptedUdsPeer(std::string socketPath, PeerScript script = {});
    ~ScriptedUdsPeer();
    ScriptedUdsPeer(const ScriptedUdsPeer&) = delete;
    ScriptedUdsPeer& operator=(const ScriptedUdsPeer&) = delete;

    /// For the connections accepted from now on.
    void setScript(PeerScript script);
    /// The raw bytes read from each connection handled so far.
    std::vector<std::string> requests() const;
    /// Whether `count` connections were handled within the wait.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds wait) const;

private:
    void serve();
    void handle(int connection, const PeerScript& script);

    std::string m_path;
    int m_listener {-1};
    int m_wake {-1};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_handled;
    PeerScript m_script;
    std::vector<std::string> m_requests;
    std::vector<int> m_held;
    std::thread m_thread;
};

} // namespace portald::testsupport
