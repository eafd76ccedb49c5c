#include "reportWindow.hpp"

#include <chrono>

namespace kelto::uds_http
{

std::string ReportWindow::Report::windowText() const
{
    if (windowSeconds < 0)
    {
        return "so far";
    }
    return "in the last " + std::to_string(windowSeconds) + " s";
}

ReportWindow::Report ReportWindow::record()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return record(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

ReportWindow::Report ReportWindow::record(int64_t nowNs)
{
    m_events.fetch_add(1);
    auto last = m_last.load();
    if (nowNs - last < INTERVAL_NS || !m_last.compare_exchange_strong(last, nowNs))
    {
        return {};
    }
    Report report;
    report.report = true;
    report.count = m_events.exchange(0);
    report.windowSeconds = last == NEVER ? -1 : (nowNs - last) / 1'000'000'000;
    return report;
}

} // namespace kelto::uds_http
