// ManagerHome, the whole manager installed, configured and started for the manager's tests.
#pragma once
// The whole manager installed into a temporary home, configured as an operator would (the indexer, and ports
// free on this machine) and started as `make run` starts it, in a private mount namespace; everything else comes
// from the first start.
#include <cstdint>
#include <cstdlib>
#include <sys/wait.h>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "engineProcess.hpp"
#include "fakeIndexer.hpp"
#include "installedHome.hpp"
#include "localSockets.hpp"
#include <testkit/privateMounts.hpp>
#include "temp_dir.hpp"

#include <simulated_agent/agentClient.hpp>

namespace systemtest
{
class ManagerHome
{
public:
    // False (with the install log) when the deliverables could not be installed.
    bool prepare()
    {
        if (!m_installed.install())
        {
            return false;
        }
        m_httpsPort = freePort();
        m_legacyPort = freePort();
        std::ofstream(m_config.path() / "kelto-manager.conf")
            << "<kelto_config><indexer><hosts><host>" << m_indexer.url() << "</host></hosts></indexer>"
            << "<cluster><name>" << clusterName() << "</name><key>c98b62a9b6169ac5f67dae55ae4a9088</key></cluster>"
            << "<auth><port>" << freePort() << "</port></auth>"
            << "<remote><https><port>" << m_httpsPort << "</port><bind_addr>127.0.0.1</bind_addr></https>"
            << "<legacy><port>" << m_legacyPort << "</port></legacy></remote>"
            << "</kelto_config>\n";
        const auto chown = "chown -R kelto-manager:kelto-manager " + verdictd::test::shellQuoted(m_config.path().string());
        return std::system(chown.c_str()) == 0;
    }

    verdictd::test::Launch runScript() const
    {
        verdictd::test::Launch launch;
        launch.program = "/bin/sh";
        launch.arguments = {std::string(KELTO_SOURCE_DIR) + "/scripts/run.sh", m_installed.home().string()};
        launch.mounts = testkit::PrivateMounts {m_config.path(), {}, m_scratch.path()};
        launch.environment = InstalledHome::offlineEnvironment();
        return launch;
    }

    simulated_agent::AgentClient::Options agentOptions() const
    {
        simulated_agent::AgentClient::Options options;
        options.baseUrl = "https://127.0.0.1:" + std::to_string(m_httpsPort) + "/kelto-manager";
        options.caFile = (m_config.path() / "certs/root-ca.pem").string();
        return options;
    }

    // The database daemon's record of an agent, as its agent query answers it.
    nlohmann::json agentRecord(std::uint32_t id) const
    {
        const auto answer = askFramed(m_installed.home() / "queue/sockets/kdb.sock",
                                      "global get-agent-info " + std::to_string(id) + std::string(1, '\0'));
        if (answer.rfind("ok ", 0) != 0)
        {
            return nlohmann::json::object();
        }
        const auto rows = nlohmann::json::parse(answer.substr(3), nullptr, false);
        return rows.is_array() && !rows.empty() ? rows[0] : nlohmann::json::object();
    }

    // As an operator keeps the indexer login: the user name as an argument, the password on standard input.
    bool storeIndexerLogin(const std::string& username, const std::string& password) const
    {
        const auto tool = verdictd::test::shellQuoted((m_installed.home() / "bin/kelto-manager-keystore").string());
        const auto user = tool + " -f indexer -k username -v " + verdictd::test::shellQuoted(username);
        const auto secret = "printf '%s\\n' " + verdictd::test::shellQuoted(password) + " | " + tool + " -f indexer -k password";
        return std::system(user.c_str()) == 0 && std::system(secret.c_str()) == 0;
    }

    // A command as the operator types it in the home, in the manager's mount namespace (that of `run`, the
    // process of run.sh); its exit status, its standard output in `output` and its standard error in `errors`.
    int inHome(pid_t run, const std::string& command, std::string& output, std::string& errors) const
    {
        const auto out = m_scratch.path() / "in-home.out";
        const auto err = m_scratch.path() / "in-home.err";
        const auto shell = "nsenter --target " + std::to_string(run) + " --mount sh -c "
                           + verdictd::test::shellQuoted("cd " + verdictd::test::shellQuoted(m_installed.home().string())
                                                         + " && " + command)
                           + " > " + verdictd::test::shellQuoted(out.string()) + " 2> "
                           + verdictd::test::shellQuoted(err.string());
        const int status = std::system(shell.c_str());
        output = verdictd::test::slurp(out);
        errors = verdictd::test::slurp(err);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    int httpsPort() const { return m_httpsPort; }

    std::string password() const
    {
        std::ifstream in(m_config.path() / "enrolld.pass");
        std::string line;
        std::getline(in, line);
        return line;
    }

    std::filesystem::path eventsFile() const { return m_installed.home() / "logs/local-events/local-events.json"; }

    InstalledHome& installed() { return m_installed; }
    const std::filesystem::path& config() const { return m_config.path(); }
    fakeindexer::FakeIndexer& indexer() { return m_indexer; }
    int legacyPort() const { return m_legacyPort; }
    static std::string clusterName() { return "node01"; }

private:
    fakeindexer::FakeIndexer m_indexer;
    InstalledHome m_installed;
    manager_config::test::TempDir m_config;
    manager_config::test::TempDir m_scratch;
    int m_httpsPort {0};
    int m_legacyPort {0};
};
} // namespace systemtest
