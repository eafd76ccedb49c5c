// ReportWindow: throttled reports of one kind of failure with their counts.
#include "reportWindow.hpp"

namespace kelto::uds_http
{
namespace
{
ReportWindow::Report reportOf(const portald::common::ThrottleReport& answer)
{
    return {answer.report, answer.occurrences, answer.secondsSincePrevious};
}
} // namespace

std::string ReportWindow::Report::windowText() const
{
    portald::common::ThrottleReport answer;
    answer.secondsSincePrevious = windowSeconds;
    return answer.windowText();
}

ReportWindow::Report ReportWindow::record()
{
    return reportOf(m_throttle.record());
}

ReportWindow::Report ReportWindow::record(int64_t nowNs)
{
    return reportOf(m_throttle.record(nowNs));
}

} // namespace kelto::uds_http
