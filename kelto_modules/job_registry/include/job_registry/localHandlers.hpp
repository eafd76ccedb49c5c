// The maintenance task handlers run on the manager: disconnect sweep, old agents, log rotation.
#pragma once

#include <cstdint>
#include <mutex>

#include <job_registry/hostOps.hpp>
#include <job_registry/iHandler.hpp>
#include <job_registry/jobRegistry.h>
#include <kelto_clock/steadyClock.hpp>

namespace job_registry::handlers
{

// The maintenance settings, with the module's defaults already applied.
struct LocalConfig
{
    std::int64_t agentsDisconnectionTime {900};
    // Minutes beyond the disconnection window; 0 or less: no deletion.
    std::int32_t deleteOldAgents {0};
    bool monitorAgents {true};
    std::int32_t disconnectLogMax {200};
    std::int64_t disconnectLogBudget {30};
    bool logCompress {false};
    std::int32_t logKeepDays {31};
    std::int32_t logDailyRotations {12};
    // Bytes; 0: no size rotation.
    std::int64_t logSizeRotate {536870912};
    std::int32_t deleteOldBatch {200};
    std::int64_t deleteOldBudget {30};
    std::int64_t kdbTimeout {10};
};

LocalConfig makeLocalConfig(const job_registry_config_t& config);

class LogRotateHandler final : public IHandler
{
public:
    LogRotateHandler(host::IHostOps& ops, LocalConfig local);
    HandlerResult run(const ClaimedTask& task, const StopToken& stop) override;

private:
    host::IHostOps& m_ops;
    LocalConfig m_local;
};

// Marks silent agents disconnected through the host and names a bounded number of them in the log.
class DisconnectSweepHandler final : public IHandler
{
public:
    DisconnectSweepHandler(host::IHostOps& ops,
                           LocalConfig local,
                           portald::common::SystemClock clock = portald::common::systemNow);
    HandlerResult run(const ClaimedTask& task, const StopToken& stop) override;

private:
    host::IHostOps& m_ops;
    LocalConfig m_local;
    // Injectable so budgets can be tested.
    portald::common::SystemClock m_clock;
};

// Removes agents disconnected for too long, a bounded batch per run, resuming within one scheduled run.
class DeleteOldAgentsHandler final : public IHandler
{
public:
    DeleteOldAgentsHandler(host::IHostOps& ops,
                           LocalConfig local,
                           portald::common::SystemClock clock = portald::common::systemNow);
    HandlerResult run(const ClaimedTask& task, const StopToken& stop) override;

private:
    std::int32_t cursorFor(std::int64_t runKey);
    void setCursor(std::int32_t cursor);

    host::IHostOps& m_ops;
    LocalConfig m_local;
    // Injectable so budgets can be tested.
    portald::common::SystemClock m_clock;
    std::mutex m_mutex;
    std::int64_t m_runKey {0};
    std::int32_t m_cursor {0};
};

// Strictly older than the window plus the extra minutes.
bool deleteOldExpired(std::int64_t lastKeepalive, std::int64_t now, std::int64_t window, std::int32_t minutes);
HandlerResult deleteOldOutcome(bool answered, std::int32_t errorCode);

} // namespace job_registry::handlers
