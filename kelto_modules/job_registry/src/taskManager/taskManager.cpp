// job_registry_start and job_registry_stop, the C exports the station daemon calls.
#include <cstdarg>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <job_registry/jobRegistry.h>
#include <module_log/moduleLog.hpp>
#include <utils/httpRequest.hpp>

#include "moduleLogFns.hpp"
#include "taskManagerFacade/taskManagerFacade.hpp"

namespace
{
std::mutex& moduleLock()
{
    static std::mutex lock;
    return lock;
}

// Statics the module's threads use are built before the owner, so that at exit they are destroyed only after
// the owner has stopped those threads.
bool buildSharedStatics()
{
    job_registry::moduleLogFn();
    job_registry::executorLogFn();
    job_registry::schedulerLogFn();
    job_registry::httpLogFn();
    job_registry::upgradeLogFn();
    HTTPRequest::instance();
    Log::hasLogFunction();
    return true;
}

// A facade still here when the library is unloaded is stopped by this owner's destructor.
std::unique_ptr<job_registry::TaskManagerFacade>& facade()
{
    [[maybe_unused]] static const bool built = buildSharedStatics();
    static std::unique_ptr<job_registry::TaskManagerFacade> owner;
    return owner;
}

bool& logInstalled()
{
    static bool installed = false;
    return installed;
}
} // namespace

extern "C" int job_registry_start(job_registry_log_fn log,
                                  const job_registry_config_t* config,
                                  const job_registry_host_ops_t* ops)
{
    if (config == nullptr || ops == nullptr)
    {
        return -1;
    }
    try
    {
        std::lock_guard lock(moduleLock());
        if (log != nullptr && !logInstalled())
        {
            Log::assignLogFunction(log);
            Log::routeLogHook(job_registry::moduleLogFn());
            logInstalled() = true;
        }
        if (!facade())
        {
            facade() = std::make_unique<job_registry::TaskManagerFacade>();
        }
        try
        {
            facade()->start(*config, *ops);
        }
        catch (const std::exception& e)
        {
            Log::error(job_registry::moduleLogFn(), "Task manager failed to start: %s", KELTO_LOG_SITE, e.what());
            return -1;
        }
        return 0;
    }
    catch (...)
    {
        return -1;
    }
}

extern "C" void job_registry_stop(void)
{
    try
    {
        std::lock_guard lock(moduleLock());
        if (!facade())
        {
            return;
        }
        facade()->stop();
        facade().reset();
    }
    catch (...)
    {
    }
}
