// The daily log rotation handler, which asks the host to rotate the log and keep its days.
#include <job_registry/localHandlers.hpp>

namespace job_registry::handlers
{

LogRotateHandler::LogRotateHandler(host::IHostOps& ops, LocalConfig local)
    : m_ops(ops)
    , m_local(local)
{
}

HandlerResult LogRotateHandler::run(const ClaimedTask&, const StopToken& stop)
{
    if (stop.stopRequested())
    {
        return {Outcome::NotReady, "shutting down before the rotation started"};
    }
    if (m_ops.rotateLogDaily(m_local.logCompress, m_local.logKeepDays, m_local.logDailyRotations))
    {
        return {Outcome::Ok, {}};
    }
    return {Outcome::Retryable, "the daily log rotation did not complete"};
}

} // namespace job_registry::handlers
