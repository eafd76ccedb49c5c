// The module's lifecycle: start builds the HTTP stack and the admin server, stop
// tears every component down in one order; the exports in portaldModule.cpp call it.
#include "portaldModuleFacade.hpp"

#include <chrono>
#include <cstring>

#include <metrics/dumpJson.hpp>

#include "moduleLog.hpp"

namespace portald
{

// The metric groups are made here, once per object, and not in start. releaseComponents never
// touches them, so their counts carry on through a stop and a later start of the same facade.
PortaldModuleFacade::PortaldModuleFacade()
    : m_metrics(std::make_shared<kelto::metrics::Manager>())
{
    auto& manager = *m_metrics;
    m_controlMetrics = control::makeControlMetrics(manager);
    m_scanMetrics = scanvd::makeScanVdMetrics(manager);
    m_enrollmentMetrics = enrollment::makeEnrollmentMetrics(manager);
    m_forwarderMetrics = downstream::makeForwarderMetrics(manager);
    m_downloadMetrics = endpoints::download::makeDownloadMetrics(manager);
    m_cacertsMetrics = endpoints::cacerts::makeCacertsMetrics(manager);
    m_statelessMetrics = metrics::makeEndpointHttpMetrics(manager, "stateless", true, "POST");
    m_statefulMetrics = metrics::makeEndpointHttpMetrics(manager, "stateful", true, "POST");
    m_statsMetrics = metrics::makeEndpointHttpMetrics(manager, "stats", false, "POST");
    m_configMetrics = metrics::makeEndpointHttpMetrics(manager, "config", false, "POST");
    m_enrollMetrics = metrics::makeEndpointHttpMetrics(manager, "enroll", true, "POST");
    // The method string matches the verb the route is added with in installPublicRoutes, which is
    // GET for /cacerts; the five groups above belong to POST routes. A route whose verb changes
    // needs its string changed here too.
    m_cacertsHttpMetrics = metrics::makeEndpointHttpMetrics(manager, "cacerts", false, "GET");
}

PortaldModuleFacade::~PortaldModuleFacade()
{
    // The exports stop the module at exit; a direct owner may not have.
    stop();
}

bool PortaldModuleFacade::started() const
{
    // Waits while a start is under way, because start holds this mutex from its first line to its
    // last. The mutex is not recursive, so nothing that start calls may call started(), start() or
    // stop() on the same thread.
    std::lock_guard lock(m_lifecycleMutex);
    return m_started;
}

void PortaldModuleFacade::start(const ModuleLogFunction& log, const portald_module_config_t& record)
{
    std::lock_guard lifecycle(m_lifecycleMutex);
    // Only the first log function is kept. A later start that passes another one goes on logging
    // through the function already assigned.
    if (!Log::hasLogFunction())
    {
        Log::assignLogFunction(log);
    }
    if (m_started)
    {
        Log::warning(communicationLogger(), "portald module already started, ignoring start request.",
                     {__FILE__, __LINE__, "start"});
        return;
    }
    // The record is copied into the member before the HTTP stack is built, because installers such
    // as installControlRoute and installEnrollRoute build their settings from m_record and get no
    // record as an argument.
    m_record = record;
    // The name is printed with a bounded length, as the array may be full and then has no
    // terminating null. strnlen stops at the null or at the array's size, whichever comes first,
    // so the log never reads past the field.
    Log::info(communicationLogger(), "Starting portald module (port=%d, cluster='%.*s', workerNode=%s).",
              {__FILE__, __LINE__, "start"}, m_record.https_port,
              static_cast<int>(strnlen(m_record.cluster_name, sizeof(m_record.cluster_name))), m_record.cluster_name,
              m_record.cluster_worker ? "true" : "false");
    try
    {
        startHttpServer();
    }
    catch (const std::exception& error)
    {
        Log::error(communicationLogger(), "portald HTTP server failed to start: %s", {__FILE__, __LINE__, "start"},
                   error.what());
        // Nothing of a failed start keeps running: its threads end here.
        resetHttpServerStack();
        throw;
    }
    catch (...)
    {
        // An exception that is not a std::exception has no text to log, but the half-built stack
        // must come down all the same before the exception goes on to the caller.
        resetHttpServerStack();
        throw;
    }
    Log::info(communicationLogger(), "portald HTTP server started.", {__FILE__, __LINE__, "start"});
    startAdminServer();
    // An earlier stop left this flag true. It has to be cleared before the thread is created, or
    // runLoop would find it set and finish without one heartbeat.
    m_stopRequested = false;
    try
    {
        m_worker = std::thread([this] { run(); });
    }
    catch (const std::exception& error)
    {
        Log::error(communicationLogger(), "Could not launch the portald module worker thread: %s.",
                   {__FILE__, __LINE__, "start"}, error.what());
        // At this point the servers are already up while m_started is still false, so a later
        // stop() would return at once and leave them running. The teardown therefore has to happen
        // here.
        resetHttpServerStack();
        throw;
    }
    m_started = true;
}

// Entry point of the worker thread. An exception that left this function would end the whole
// process through std::terminate, so both handlers log it and let just the thread finish.
// m_started stays true in that case, and stop still joins the thread.
void PortaldModuleFacade::run()
{
    try
    {
        runLoop();
    }
    catch (const std::exception& error)
    {
        Log::error(communicationLogger(), "The portald module worker thread stopped on an unexpected exception: %s.",
                   {__FILE__, __LINE__, "run"}, error.what());
    }
    catch (...)
    {
        Log::error(communicationLogger(), "The portald module worker thread stopped on a non-standard exception.",
                   {__FILE__, __LINE__, "run"});
    }
}

void PortaldModuleFacade::runLoop()
{
    Log::info(communicationLogger(), "portald module worker thread running.", {__FILE__, __LINE__, "runLoop"});
    std::unique_lock lock(m_loopMutex);
    while (!m_stopRequested)
    {
        Log::debug(communicationLogger(), "portald module heartbeat.", {__FILE__, __LINE__, "runLoop"});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The predicate is checked again on every wakeup, so a spurious one does not cause an
        // early heartbeat. With no stop requested the wait ends at the 60 second deadline and the
        // loop logs again; with one requested it ends at once and the loop exits.
        m_loopCondition.wait_until(lock, deadline, [this] { return m_stopRequested.load(); });
    }
    lock.unlock();
    Log::info(communicationLogger(), "portald module worker thread finished.", {__FILE__, __LINE__, "runLoop"});
}

void PortaldModuleFacade::stop()
{
    std::unique_lock lifecycle(m_lifecycleMutex);
    // A second stop, or the destructor after an explicit stop, ends here. So does a stop after a
    // start that threw, whose components start has already released.
    if (!m_started)
    {
        return;
    }
    Log::info(communicationLogger(), "Stopping portald module.", {__FILE__, __LINE__, "stop"});
    if (m_httpServer)
    {
        m_httpServer->stopAccepting();
    }
    if (m_adminServer)
    {
        m_adminServer->stopAccepting();
    }
    releaseComponents();
    {
        // The flag is set under the mutex the worker waits with. Without it the worker could test
        // the predicate, miss the change and begin to wait just after the notification, which
        // would delay the join by up to 60 seconds.
        std::lock_guard lock(m_loopMutex);
        m_stopRequested = true;
    }
    m_loopCondition.notify_all();
    std::thread worker = std::move(m_worker);
    m_started = false;
    lifecycle.unlock();
    if (worker.joinable())
    {
        worker.join();
    }
    // The registry can still be read here because releaseComponents leaves m_metrics alone. The
    // temporary string behind c_str() lives until the end of this statement, which covers the log
    // call.
    Log::debug(communicationLogger(), "portald module metrics at stop: %s", {__FILE__, __LINE__, "stop"},
               kelto::metrics::dumpJson(*m_metrics, {"portald", "", false}).c_str());
    Log::info(communicationLogger(), "portald module stopped.", {__FILE__, __LINE__, "stop"});
}

// The fixed order of a stop: handlers, then the clients they use, the
// forwarder, the limiters, the servers, the gateway and the key store.
void PortaldModuleFacade::releaseComponents()
{
    m_controlHandler.reset();
    m_scanHandler.reset();
    if (m_downstreamClient)
    {
        // Stopping and destroying the client are separate steps: it is stopped here, but the
        // object remains until the forwarder has been destroyed below.
        m_downstreamClient->stop();
    }
    if (m_enrolldClient)
    {
        m_enrolldClient->stop();
    }
    // After the client: re-enrollments waiting for a key are judged again as its stop answers them.
    m_enrollmentAuthenticator.reset();
    m_forwarder.reset();
    m_downstreamClient.reset();
    m_deferredLimiter.reset();
    m_enrolldClient.reset();
    {
        // The installers set these three pointers under the same mutex, so whoever reads one while
        // holding it sees either a whole pointer or null.
        std::lock_guard lock(m_rateLimiterMutex);
        m_enrollLimiter.reset();
        m_enrollUnverifiedLimiter.reset();
        m_cacertsLimiter.reset();
    }
    m_httpServer.reset();
    if (m_adminServer)
    {
        m_adminServer->stop();
        m_adminServer.reset();
    }
    m_gateway.reset();
    m_agentKeystore.reset();
}

// Cleans up after a start that failed at any point, so each server may be missing and is tested
// first. The components in releaseComponents are either tested there or reset through smart
// pointers, for which null is harmless.
void PortaldModuleFacade::resetHttpServerStack()
{
    // The server stops first so that no request reaches a handler being destroyed.
    if (m_httpServer)
    {
        m_httpServer->stop();
    }
    if (m_adminServer)
    {
        m_adminServer->stopAccepting();
    }
    releaseComponents();
}

} // namespace portald
