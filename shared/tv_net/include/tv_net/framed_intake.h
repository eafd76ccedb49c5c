// TV_FramedIntake of framed_intake.cpp, for the daemons' local command sockets.
#pragma once
// One length-prefixed request per connection, gathered from many local clients at
// once on one thread: every connection has its own deadline for its whole frame, so
// a client that stalls or trickles its bytes delays nobody else.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <tv_net/accept_pause.h>

class TV_FramedIntake
{
public:
    enum Outcome
    {
        TV_INTAKE_COMPLETE,     // data holds the request (NUL-terminated), length its size
        TV_INTAKE_EMPTY,        // closed before a whole frame, or a frame of length 0
        TV_INTAKE_OVERSIZED,    // announced more than the largest request; not read
        TV_INTAKE_TIMED_OUT,    // the deadline ran out first (or room was needed for a newer client,
                                // or a descriptor for one)
        TV_INTAKE_FAILED        // a receive error (error holds errno)
    };

    struct Request
    {
        int fd;         // blocking again, owned by the caller from now on
        Outcome outcome;
        int error;
        std::vector<char> data;
        uint32_t length;
    };

    // At most maxPending connections are read at a time; a newer one takes the room of the one
    // closest to its deadline. A failed accept is logged with acceptLine (TV_AcceptPause) and
    // pauses the listener; when descriptors ran out, the one closest to its deadline goes.
    TV_FramedIntake(uint32_t maxLength, size_t maxPending, const char* acceptLine = "accept(): %s");
    ~TV_FramedIntake();
    TV_FramedIntake(const TV_FramedIntake&) = delete;
    TV_FramedIntake& operator=(const TV_FramedIntake&) = delete;

    // Takes an accepted connection over; its frame is due within deadlineMs.
    void add(int fd, int deadlineMs);
    // Waits up to waitMs (-1: until something is done) for the listener (-1: none; made
    // non-blocking) and the pending connections. Accepts what is waiting, each due within
    // deadlineMs, reads what arrived and appends to done the connections that are finished.
    // 0, or -1 when poll failed (errno set).
    int wait(int listener, int deadlineMs, int waitMs, std::vector<Request>& done);
    size_t pending() const { return m_pending.size(); }

private:
    struct Pending
    {
        int fd;
        int64_t deadline;
        uint32_t headerGot;
        unsigned char header[4];
        std::vector<char> data;
        uint32_t length;
        uint32_t got;
    };

    // True when the connection is finished (appended to done).
    bool read(Pending& pending, std::vector<Request>& done);
    void finish(Pending& pending, Outcome outcome, int error, std::vector<Request>& done);
    void acceptWaiting(int listener, int deadlineMs, std::vector<Request>& done);
    // The connection closest to its deadline gives way.
    void dropNearestDeadline(std::vector<Request>& done);

    const uint32_t m_maxLength;
    const size_t m_maxPending;
    std::vector<Pending> m_pending;
    TV_AcceptPause m_acceptPause;
};
