// ReportWindow of reportWindow.cpp, the server's throttle for repeated failures.
#pragma once

#include <cstdint>
#include <string>

#include <log_throttle/logThrottle.hpp>

namespace kelto::uds_http
{

/// Counts one kind of failure: the first is reported at once, later ones at most once per
/// 90 s with the number of events since the previous report.
class ReportWindow
{
public:
    struct Report
    {
        bool report {false};
        uint64_t count {0};
        /// -1 on the first report.
        int64_t windowSeconds {-1};

        /// The words after the count: "so far" or "in the last N s".
        std::string windowText() const;
    };

    static constexpr int64_t INTERVAL_NS = 90'000'000'000;

    Report record();
    /// With the steady-clock time in nanoseconds.
    Report record(int64_t nowNs);

private:
    portald::common::LogThrottle m_throttle {INTERVAL_NS};
};

} // namespace kelto::uds_http
