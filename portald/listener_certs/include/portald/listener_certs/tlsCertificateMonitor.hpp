// TlsCertificateMonitor of tlsCertificateMonitor.cpp, owned by the HTTPS server.
#pragma once
// The certificate monitor the HTTPS server owns, one run per start.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "portald/listener_certs/tlsCertificateSnapshot.hpp"

namespace portald::http
{

// A thread that runs a status job at a long interval and a refresh job at a
// short one, on the steady clock, and keeps the last status for readers.
class TlsCertificateMonitor
{
public:
    // The listener passes whole seconds; tests pass milliseconds.
    using Interval = std::chrono::steady_clock::duration;

    TlsCertificateMonitor() = default;
    ~TlsCertificateMonitor();
    TlsCertificateMonitor(const TlsCertificateMonitor&) = delete;
    TlsCertificateMonitor& operator=(const TlsCertificateMonitor&) = delete;

    // The first status job runs one checkInterval after start; the caller
    // records the initial status itself. The refresh job is kept only when
    // its interval is positive and shorter than the check interval. A
    // running monitor, a non-positive check interval or an empty status job
    // makes the call do nothing.
    void start(Interval checkInterval,
               std::function<TlsCertificateSnapshot()> statusJob,
               Interval refreshInterval,
               std::function<void()> refreshJob);

    void record(TlsCertificateSnapshot status);
    TlsCertificateSnapshot snapshot() const;

    // Waits at most for the job in progress; harmless when not running.
    void stop();

private:
    void run(Interval checkInterval,
             std::function<TlsCertificateSnapshot()> statusJob,
             Interval refreshInterval,
             std::function<void()> refreshJob);

    mutable std::mutex m_stateMutex;
    TlsCertificateSnapshot m_last;
    uint64_t m_checks {0};

    std::mutex m_stopMutex;
    std::condition_variable m_wake;
    bool m_stopping {false};

    // Guards m_worker against a start and a stop on two threads.
    std::mutex m_lifecycleMutex;
    std::thread m_worker;
};

} // namespace portald::http
