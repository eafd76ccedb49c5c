// RunningManager, the whole manager installed and started once per benchmark program; its daemons and indexer address.
#pragma once
// The whole manager installed into a temporary home and started as `make run` starts it, once per benchmark
// program and stopped at exit. Needs root and the kelto-manager user, like the manager's system tests.
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "managerHome.hpp"

namespace simulated_agent::bench
{
// The process the manager started from its home's bin/`program`; 0 when none runs.
inline pid_t daemonPid(const std::filesystem::path& home, const std::string& program)
{
    const auto path = home / "bin" / program;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error))
    {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
        {
            continue;
        }
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path() / "exe", unreadable) == path)
        {
            return static_cast<pid_t>(std::stol(name));
        }
    }
    return 0;
}

// The home's configuration with its indexer's address replaced.
inline bool indexerAt(const systemtest::ManagerHome& home, const std::string& url)
{
    const auto file = home.config() / "kelto-manager.conf";
    auto text = verdictd::test::slurp(file);
    const auto host = text.find("<host>");
    const auto end = text.find("</host>");
    if (host == std::string::npos || end == std::string::npos)
    {
        return false;
    }
    text.replace(host + 6, end - host - 6, url);
    std::ofstream(file) << text;
    return true;
}

struct RunningManager
{
    // What the home needs before the first start (agents in client.keys, say).
    explicit RunningManager(const std::function<bool(systemtest::ManagerHome&)>& beforeStart = {})
    {
        if (geteuid() != 0 || getpwnam("kelto-manager") == nullptr)
        {
            why = "needs root and the kelto-manager user";
            return;
        }
        if (!home.prepare() || (beforeStart && !beforeStart(home)))
        {
            why = "the deliverables could not be installed";
            return;
        }
        // The connection cap follows the daemons' soft descriptor limit: they get all this machine allows.
        auto launch = home.runScript();
        rlimit files {};
        getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = files.rlim_max;
        launch.openFiles = files;
        run = std::make_unique<verdictd::test::EngineProcess>(launch, logs.path());
        if (!run->waitFor("kelto-manager: running from", std::chrono::seconds(120)))
        {
            why = "the manager did not start";
            return;
        }
        ready = true;
    }
    ~RunningManager()
    {
        if (run)
        {
            run->stop(SIGTERM);
        }
    }

    systemtest::ManagerHome home;
    manager_config::test::TempDir logs;
    std::unique_ptr<verdictd::test::EngineProcess> run;
    bool ready {false};
    std::string why;
};
} // namespace simulated_agent::bench
