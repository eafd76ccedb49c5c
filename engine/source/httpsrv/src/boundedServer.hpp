// The HTTP library's server with guarded connection streams and a known set of open
// connections, which the engine's server wraps.
#pragma once
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include <httpsrv/requestLimits.hpp>

#include "guardedStream.hpp"
#include "httplib.hpp"

namespace httpsrv
{
// The library server with each connection read through a GuardedStream (the
// library's own override point, as its TLS server uses it) and every open
// connection known, so that a stop can cut them.
class BoundedServer final : public httplib::Server
{
public:
    explicit BoundedServer(const RequestLimits& limits);

    // Lets connections in again after a stop.
    void admitConnections();
    // Raises the bound socket's listen backlog from the library's 5 to `backlog`
    // (the kernel lowers it to its own ceiling); false with errno set when refused.
    bool widenBacklog(int backlog);
    // Shuts every open connection down and refuses those that a worker takes later.
    // A connection whose handler already took its request is left to write its answer
    // for up to `answerWait`: cut then, its sender would send again what was taken.
    void closeConnections(std::chrono::milliseconds answerWait);

    // The refusal of the request the calling worker is reading; None elsewhere.
    static Refusal currentRefusal();
    // The stream of the connection the calling worker is reading; null elsewhere.
    static GuardedStream* currentStream();
    // Called by a handler before it takes its request: false once a stop has begun
    // cutting connections, and the handler must then take nothing.
    static bool beginAnswer();

private:
    bool process_and_close_socket(socket_t sock) override;
    bool track(int fd);
    void untrack(int fd);
    bool markAnswering(int fd);

    const RequestLimits m_limits;
    std::mutex m_mutex;
    std::condition_variable m_untracked;
    // Each open connection, and whether its handler has taken its request.
    std::map<int, bool> m_open;
    bool m_closing {false};
};
} // namespace httpsrv
