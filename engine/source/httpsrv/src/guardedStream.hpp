// The stream the HTTP library reads one connection through, holding it to its request limits.
#pragma once
#include <array>
#include <chrono>
#include <cstddef>
#include <string>

#include <httpsrv/requestLimits.hpp>

#include "httplib.hpp"

namespace httpsrv
{
// Why a connection's request was cut short by its limits.
enum class Refusal
{
    None,
    HeadTooLarge,
    Deadline
};

// The library's view of one accepted connection: every read waits at most the read
// time-out and never past the request deadline, and the head (everything up to the
// blank line) is held to its byte and line bounds. Past a refusal every read fails.
class GuardedStream final : public httplib::Stream
{
public:
    using Clock = std::chrono::steady_clock;

    GuardedStream(int fd, const RequestLimits& limits, Clock::time_point start);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override;

    // Appends the next `size` bytes of the connection to `to`, in the pieces the buffer
    // takes them in; false, with part of them appended, when the stream ends or fails first.
    bool appendTo(std::string& to, size_t size);

    Refusal refusal() const { return m_refusal; }
    bool wroteAnything() const { return m_wrote; }

private:
    bool waitReadable() const;
    // Refills the empty buffer: what has arrived is taken without a wait, a wait only when
    // nothing has. The bytes received, 0 at the end of the stream, -1 on failure or refusal.
    ssize_t refill();
    // Hands out up to `size` buffered bytes at `data`, refilling the buffer when it is empty:
    // the count, 0 at the end of the stream, -1 on failure or refusal.
    ssize_t take(size_t size, const char*& data);
    // Counts the head bytes of a span about to be handed out; false (and a refusal) past a bound.
    bool admitHead(const char* data, size_t size);

    int m_fd;
    RequestLimits m_limits;
    Clock::time_point m_deadline;
    // A batch body arrives in a few reads of this, not in one read and one wait every 4 KiB;
    // left unset, as the stream lives on its worker's stack for one connection.
    std::array<char, 64 * 1024> m_buffer; // NOLINT(cppcoreguidelines-pro-type-member-init)
    size_t m_begin {0};
    size_t m_end {0};
    bool m_inHead {true};
    size_t m_headBytes {0};
    size_t m_lines {0};
    size_t m_lineLength {0};
    char m_previous {0};
    bool m_wrote {false};
    mutable Refusal m_refusal {Refusal::None};
};
} // namespace httpsrv
