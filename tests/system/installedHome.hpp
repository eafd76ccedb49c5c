// InstalledHome, a home as `make run` installs it, for the process tests.
#pragma once
// A home as `make run` installs it, in a temporary directory.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "socketClient.hpp"
#include "temp_dir.hpp"

namespace systemtest
{
class InstalledHome
{
public:
    // Installs the build tree's deliverables; false (with the log in
    // `installLog`) when the install fails.
    bool install()
    {
        // Reachable by the kelto-manager user once the engine drops root.
        ::chmod(m_dir.path().c_str(), 0755);
        const auto command = "cmake --install " + verdictd::test::shellQuoted(KELTO_BUILD_DIR) + " --prefix "
                             + verdictd::test::shellQuoted(home().string()) + " > "
                             + verdictd::test::shellQuoted(installLog().string()) + " 2>&1";
        return std::system(command.c_str()) == 0;
    }

    std::filesystem::path home() const { return m_dir.path() / "home"; }
    std::filesystem::path installLog() const { return m_dir.path() / "install.log"; }
    std::filesystem::path scratch() const { return m_dir.path(); }
    std::filesystem::path apiSocket() const { return home() / "queue/sockets/engine-api-http.sock"; }
    std::filesystem::path ingestSocket() const { return home() / "queue/sockets/engine-ingest-http.sock"; }

    // Runs a script of the source tree with the home as its argument; its exit status.
    int runScript(const std::string& script, const std::string& environment = "") const
    {
        const auto command = environment + " sh " + verdictd::test::shellQuoted(std::string(KELTO_SOURCE_DIR) + "/scripts/" + script)
                             + " " + verdictd::test::shellQuoted(home().string()) + " >> "
                             + verdictd::test::shellQuoted((m_dir.path() / (script + ".log")).string()) + " 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // PID files and sockets left in the home.
    std::vector<std::string> leftovers() const
    {
        std::vector<std::string> found;
        for (const char* folder : {"var/run", "queue/sockets"})
        {
            for (const auto& entry : std::filesystem::directory_iterator(home() / folder))
            {
                if (entry.path().extension() == ".pid" || entry.is_socket())
                {
                    found.push_back(entry.path().filename().string());
                }
            }
        }
        return found;
    }

    // The WARNING and ERROR lines of a log an operator would have to act on without being told how: a warning that
    // names what to do (a limit to raise, a login to store, a certificate to reissue) is left out.
    static std::string unexplainedLines(const std::string& log)
    {
        static const char* const kActions[] = {"Raise the limit", "kelto-manager-keystore -f indexer",
                                               "Reissue it with every address agents actually use",
                                               "point <indexer><hosts> of kelto-manager.conf at it"};
        std::string found;
        std::size_t begin = 0;
        while (begin < log.size())
        {
            const auto end = std::min(log.find('\n', begin), log.size());
            const auto line = log.substr(begin, end - begin);
            begin = end + 1;
            bool explained = false;
            for (const char* action : kActions)
            {
                explained = explained || line.find(action) != std::string::npos;
            }
            if (line.find(" ERROR: ") != std::string::npos || line.find(" CRITICAL: ") != std::string::npos
                || (line.find(" WARNING: ") != std::string::npos && !explained))
            {
                found += line + "\n";
            }
        }
        return found;
    }

    // For a manager run without the network: no downloads and one attempt per indexer query.
    static std::map<std::string, std::string> offlineEnvironment()
    {
        return {{"KELTO_GEO_SYNC_INTERVAL", "0"},
                {"KELTO_IOC_SYNC_INTERVAL", "0"},
                {"KELTO_CMSYNC_INDEXER_CONNECTOR_MAX_RETRIES", "1"},
                {"KELTO_REMOTE_CONF_INDEXER_CONNECTOR_MAX_RETRIES", "1"}};
    }

private:
    manager_config::test::TempDir m_dir;
};
} // namespace systemtest
