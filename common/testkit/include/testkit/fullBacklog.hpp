// testkit::FullBacklog, a listener whose full backlog refuses every connect, for tests.
#pragma once
#include <filesystem>
#include <vector>

namespace testkit
{
// A Unix stream listener that accepts nothing and whose backlog is full, as an engine's
// is under a burst: every non-blocking connect to it is refused at once (EAGAIN).
class FullBacklog
{
public:
    explicit FullBacklog(const std::filesystem::path& socket);
    ~FullBacklog();
    FullBacklog(const FullBacklog&) = delete;
    FullBacklog& operator=(const FullBacklog&) = delete;

    // Closes the listener, its socket file and the connects that filled it.
    void release();

private:
    std::filesystem::path m_socket;
    int m_listener {-1};
    std::vector<int> m_waiting;
};
} // namespace testkit
