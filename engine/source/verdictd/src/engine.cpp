// The engine daemon's life: mode and home, options and logging, the home lock and pid file,
// components and servers, the run loop and shutdown.
#include <verdictd/engine.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include <unistd.h>

#include <fmt/format.h>

#include <base/logging.hpp>
#include <base/logging/control.hpp>
#include <base/process.hpp>
#include <base/utils/timeUtils.hpp>
#include <httpsrv/server.hpp>
#include <scheduler/scheduler.hpp>
#include <conf/conf.hpp>
#include <mconf/mconf.hpp>
#include <pid_lock/pid_lock.h>
#include <verdictd/commandLine.hpp>
#include <verdictd/runLoop.hpp>
#include <verdictd/shutdownSignal.hpp>
#include <verdictd/stackExecutor.hpp>

#include "components.hpp"
#include "contentSyncTask.hpp"
#include "configurationTest.hpp"
#include "errorText.hpp"
#include "logLevel.hpp"
#include "managerLogging.hpp"
#include "openFileLimit.hpp"
#include "options.hpp"
#include "privileges.hpp"
#include "servers.hpp"
#include "tasks.hpp"
#include "standaloneLogging.hpp"

namespace verdictd
{
namespace
{
constexpr const char* kProgramName = "kelto-manager-verdictd";

void reportConfigurationError(const char* text)
{
    std::fprintf(stderr, "Error loading configuration: %s\n", text);
}

// Home, configuration and manager log; an exit status when the process ends
// here (test mode or a failure).
std::optional<int> prepareManagerMode(bool test)
{
    base::process::enableHomeResolution();
    const auto home = base::process::getKeltoHome();
    if (::chdir(home.c_str()) != 0)
    {
        std::fprintf(stderr, "chdir to Kelto home failed: %s\n", std::strerror(errno));
        return 1;
    }
    if (test)
    {
        return testConfiguration(home);
    }
    try
    {
        mconf::load(home, mconf::defaultConfigPath());
    }
    catch (const std::exception& e)
    {
        reportConfigurationError(e.what());
        return 1;
    }
    const auto format = mconf::getLogFormat();
    installManagerLog(format.plain, format.json);
    return std::nullopt;
}

// One engine per home; taken before going to the background, so that a refused start shows in the exit status.
bool lockHome(const conf::Conf& options)
{
    const auto directory = options.get<std::string>("verdictd.pid_path");
    int holder = 0;
    if (kelto_pid_lock(directory.c_str(), kProgramName, static_cast<int>(::getpid()), &holder) == 0)
    {
        return true;
    }
    if (errno != EWOULDBLOCK)
    {
        // Writing the PID file will fail the same way, and say so.
        return true;
    }
    LOG_ERROR("{} is already running in this home (pid {}); not starting a second copy.", kProgramName, holder);
    return false;
}

void writePidFile(const conf::Conf& options)
{
    const auto directory = options.get<std::string>("verdictd.pid_path");
    kelto_pid_lock_moved(static_cast<int>(::getpid()));
    if (const auto error = base::process::createPidFile(directory, kProgramName, static_cast<int>(::getpid())))
    {
        throw std::runtime_error(fmt::format("Could not create PID file for the engine: {}", *error));
    }
}

int failStartup(StackExecutor& exitHandlers)
{
    exitHandlers.execute();
    return 1;
}
} // namespace

int runEngine(int argc, char* argv[])
{
    StackExecutor exitHandlers;
    const auto startTime = base::time::nowAsIsoString();
    const auto parsed = parseCommandLine(argc, argv, std::cout, std::cerr);
    if (const int* status = std::get_if<int>(&parsed))
    {
        return *status;
    }
    const auto& commandLine = std::get<CommandLine>(parsed);

    const bool standalone = base::process::isStandaloneMode();
    if (standalone)
    {
        if (commandLine.test)
        {
            return 0;
        }
        try
        {
            startStandaloneLogging(exitHandlers);
        }
        catch (const std::exception& e)
        {
            reportConfigurationError(e.what());
            return 1;
        }
    }
    else if (const auto status = prepareManagerMode(commandLine.test))
    {
        return *status;
    }
    logging::routeLogHook();

    raiseOpenFileLimit();
    std::unique_ptr<conf::Conf> options;
    try
    {
        options = loadOptions();
    }
    catch (const std::exception& e)
    {
        LOG_ERROR("Error loading configuration: {}", e.what());
        return 1;
    }
    for (const auto& line : unknownOptionLines(*options))
    {
        LOG_WARNING("{}", line);
    }
    if (!standalone && !lockHome(*options))
    {
        return failStartup(exitHandlers);
    }
    if (!commandLine.foreground)
    {
        try
        {
            base::process::daemonize();
        }
        catch (const std::exception& e)
        {
            LOG_CRITICAL("Could not run in the background: {}", e.what());
            return failStartup(exitHandlers);
        }
    }

    Components components;
    Servers servers;
    try
    {
        installSignalHandlers();
        if (!standalone)
        {
            dropPrivileges();
        }
        applyLogLevel(*options, standalone, commandLine.debugCount);
        if (!standalone)
        {
            writePidFile(*options);
        }
        components = createComponents(*options, exitHandlers, standalone, startTime);
        servers = startServers(*options, components, exitHandlers, startTime);
        LOG_INFO(standalone ? "Engine started in standalone mode" : "Engine started");
        if (components.eventProcessing)
        {
            scheduleAgentCacheCleaning(*options, *components.scheduler, servers.agentCache);
            scheduleContentSync(*options,
                                *components.scheduler,
                                components.routeStatusReporter,
                                components.orchestrator,
                                components.cmSync);
        }
        components.scheduler->start();
        LOG_INFO("Scheduler started");
        if (!components.eventProcessing)
        {
            LOG_INFO("Waiting for shutdown signal (event processing is disabled)...");
        }
    }
    catch (const std::exception& e)
    {
        LOG_ERROR("An error occurred while initializing the modules: {}.", nestedErrorText(e));
        return failStartup(exitHandlers);
    }
    catch (...)
    {
        LOG_ERROR("An unknown error occurred while initializing the modules");
        return failStartup(exitHandlers);
    }

    const LoopEnd end = servers.events ? waitForShutdown(EventServerControl {[&] { return servers.events->isRunning(); },
                                                                             [&] { servers.events->stop(); }},
                                                         shutdownSignal)
                                       : waitForShutdown(shutdownSignal);
    exitHandlers.execute();
    servers = {};
    components = {};
    options.reset();
    return exitStatus(end);
}
} // namespace verdictd
