// Agent upgrades against a repository on loopback HTTPS, trusted the way the module trusts a real one: through the
// host's CA bundle, which a child process replaces with the test's CA in its own mount namespace.
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <job_registry/jobRegistry.h>

#include "agentsHost.hpp"
#include "storeFixture.hpp"
#include "upgrade/fileDigest.hpp"
#include "upgrade/kpkCache.hpp"
#include "upgrade/kpkRepository.hpp"
#include "upgrade/upgradeOrchestrator.hpp"
#include "upgrade/versionsCache.hpp"

namespace job_registry::upgrade
{
namespace
{
namespace fs = std::filesystem;
using namespace job_registry::test;

constexpr std::int64_t REQUEST_TIME = 1'700'000'000;
const std::string PACKAGE = "kelto_agent_v5.0.0_linux_amd64.deb.kpk";
const std::string PACKAGE_BODY = "a package of the test repository";
// Exit status of a child that could not enter its own mount namespace.
constexpr int NO_NAMESPACE = 77;

// Runs `body` in a child whose host CA bundle is `ca`; "skip: ..." when the machine allows no private mounts.
std::string withHostBundle(const fs::path& ca, const std::function<std::string()>& body)
{
    int fds[2];
    if (::pipe(fds) != 0)
    {
        return "pipe failed";
    }
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close(fds[0]);
        std::string result;
        const char* bundle = tv_find_ca_bundle(nullptr);
        if (bundle == nullptr)
        {
            result = "skip: the host has no CA bundle to replace";
        }
        else if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        {
            result = std::string("skip: no private mount namespace here (") + std::strerror(errno) + ")";
        }
        else if (::mount(ca.c_str(), bundle, nullptr, MS_BIND, nullptr) != 0)
        {
            result = std::string("skip: cannot bind over ") + bundle + " (" + std::strerror(errno) + ")";
        }
        else
        {
            result = body();
        }
        const auto written = ::write(fds[1], result.data(), result.size());
        ::_exit(written == static_cast<ssize_t>(result.size()) ? 0 : NO_NAMESPACE);
    }
    ::close(fds[1]);
    std::string output;
    char buffer[4096];
    ssize_t count = 0;
    while ((count = ::read(fds[0], buffer, sizeof(buffer))) > 0)
    {
        output.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return output;
}

// A server on loopback, serving until destroyed.
template<typename Server>
class Listening
{
public:
    template<typename... Args>
    explicit Listening(Args&&... args)
        : m_server(std::forward<Args>(args)...)
    {
        m_server.set_keep_alive_max_count(1);
        m_port = m_server.bind_to_any_port("127.0.0.1");
    }
    ~Listening()
    {
        m_server.stop();
        if (m_thread.joinable())
        {
            m_thread.join();
        }
    }

    void serve()
    {
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        for (int i = 0; i < 400 && !m_server.is_running(); ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    Server& server() { return m_server; }
    int port() const { return m_port; }

private:
    Server m_server;
    int m_port {0};
    std::thread m_thread;
};

class UpgradeOverHttpsTest : public StoreTest
{
protected:
    void SetUp() override
    {
        const std::string d = m_dir.path().string();
        const std::string quiet = " >/dev/null 2>&1";
        for (const auto& command : {
                 "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d + "/ca.key -out "
                     + d + "/ca.pem -days 2 -subj /CN=RepositoryTestCA" + quiet,
                 "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d + "/server.key -out "
                     + d + "/server.csr -subj /CN=localhost" + quiet,
                 "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > " + d + "/server.ext",
                 "openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d
                     + "/ca.key -CAcreateserial -days 2 -extfile " + d + "/server.ext -out " + d + "/server.pem" + quiet})
        {
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
        std::ofstream(m_dir.path() / "reference") << PACKAGE_BODY;
        const auto digests = digestsOfFile((m_dir.path() / "reference").string());
        ASSERT_TRUE(digests);
        m_digests = *digests;
    }

    // What the child saw, one "name=value" a line.
    static std::map<std::string, std::string> parse(const std::string& report)
    {
        std::map<std::string, std::string> values;
        std::istringstream lines(report);
        std::string line;
        while (std::getline(lines, line))
        {
            const auto equals = line.find('=');
            if (equals != std::string::npos)
            {
                values[line.substr(0, equals)] = line.substr(equals + 1);
            }
        }
        return values;
    }

    static std::string codes(const std::vector<AgentOutcome>& outcomes)
    {
        std::string text;
        for (const auto& outcome : outcomes)
        {
            text += (text.empty() ? "" : ",") + std::to_string(static_cast<std::int32_t>(outcome.error));
        }
        return text;
    }

    static std::string filesIn(const fs::path& directory)
    {
        std::string names;
        for (const auto& entry : fs::recursive_directory_iterator(directory))
        {
            if (entry.is_regular_file())
            {
                names += (names.empty() ? "" : ",") + entry.path().filename().string();
            }
        }
        return names;
    }

    // The whole exchange, run inside the child: every observation goes into the report.
    std::string exercise()
    {
        std::ostringstream report;
        std::atomic<int> packageFetches {0};
        std::atomic<int> plainRequests {0};
        std::string listing;
        const auto& sha1 = m_digests;

        Listening<httplib::SSLServer> repo((m_dir.path() / "server.pem").c_str(), (m_dir.path() / "server.key").c_str());
        Listening<httplib::Server> plain;
        const std::string https = "https://127.0.0.1:" + std::to_string(repo.port());
        auto& server = repo.server();
        server.Get("/kpk/linux/deb/amd64/versions",
                   [&](const httplib::Request&, httplib::Response& response) { response.set_content(listing, "text/plain"); });
        server.Get("/kpk/linux/deb/amd64/" + PACKAGE,
                   [&](const httplib::Request&, httplib::Response& response)
                   {
                       ++packageFetches;
                       response.set_content(PACKAGE_BODY, "application/octet-stream");
                   });
        server.Get("/tampered/linux/deb/amd64/versions",
                   [&](const httplib::Request&, httplib::Response& response)
                   { response.set_content("v5.0.0 " + sha1.sha1 + "\n", "text/plain"); });
        server.Get("/tampered/linux/deb/amd64/" + PACKAGE,
                   [](const httplib::Request&, httplib::Response& response)
                   { response.set_content(PACKAGE_BODY + " changed on the way", "application/octet-stream"); });
        server.Get("/moved/linux/deb/amd64/versions",
                   [&](const httplib::Request&, httplib::Response& response)
                   {
                       response.set_redirect("http://127.0.0.1:" + std::to_string(plain.port())
                                             + "/kpk/linux/deb/amd64/versions");
                   });
        plain.server().Get(".*", [&](const httplib::Request&, httplib::Response& response)
                           {
                               ++plainRequests;
                               response.set_content("v5.0.0 " + sha1.sha1 + "\n", "text/plain");
                           });
        repo.serve();
        plain.serve();

        AgentsHost host;
        for (const auto id : {1, 2, 3})
        {
            host.rows[id] = ubuntu();
        }
        cache::PendingCache pending;
        HttpKpkRepository::Options repositoryOptions;
        repositoryOptions.userAgent = HttpKpkRepository::userAgentFor("v5.0.0");
        HttpKpkRepository repository(repositoryOptions);
        const StopToken stop;
        const auto run = [&](const std::string& base, const fs::path& directory)
        {
            fs::create_directories(directory);
            KpkCache packages(repository, KpkCache::Options {directory.string(), 1, 10, 2});
            VersionsCache versions(repository, 0);
            UpgradeOrchestrator::Options options;
            options.kpkRepository = https + base;
            options.managerVersion = "v5.0.0";
            options.upgradeDirectory = directory.string();
            UpgradeOrchestrator orchestrator(host, store(), pending, packages, versions, options);
            UpgradeRequest request;
            request.agents = {1, 2, 3};
            request.request_time = REQUEST_TIME;
            return codes(orchestrator.process(request, {}, stop));
        };

        const auto upgrades = m_dir.path() / "upgrade";
        listing = "v5.0.0 " + sha1.sha1 + "\n";
        report << "sha1 listing=" << run("/kpk/", upgrades) << "\n";
        fs::remove(upgrades / PACKAGE);
        listing = "v5.0.0 " + sha1.sha256 + "\n";
        report << "sha256 listing=" << run("/kpk/", upgrades) << "\n";
        report << "package fetches=" << packageFetches.load() << "\n";
        report << "upgrade files=" << filesIn(upgrades) << "\n";
        const auto tasks = store().takePendingAgentTasks("001", 10);
        report << "tasks of 001=" << tasks.size() << "\n";
        if (!tasks.empty())
        {
            const auto payload = nlohmann::json::parse(tasks[0].payload, nullptr, false);
            report << "task type=" << tasks[0].taskType << "\n";
            report << "payload=" << payload.dump() << "\n";
        }

        const auto tampered = m_dir.path() / "tampered";
        report << "tampered=" << run("/tampered/", tampered) << "\n";
        report << "tampered files=" << filesIn(tampered) << "\n";
        report << "moved to http=" << run("/moved/", m_dir.path() / "moved") << "\n";
        report << "plain requests=" << plainRequests.load() << "\n";
        return report.str();
    }

    FileDigests m_digests;
};

TEST_F(UpgradeOverHttpsTest, ThreeAgentsOneVerifiedDownloadAndNoPlainRedirect)
{
    const auto output = withHostBundle(m_dir.path() / "ca.pem", [this] { return exercise(); });
    if (output.rfind("skip: ", 0) == 0)
    {
        GTEST_SKIP() << output.substr(6);
    }
    auto seen = parse(output);
    EXPECT_EQ(seen["sha1 listing"], "0,0,0") << output;
    EXPECT_EQ(seen["sha256 listing"], "0,0,0") << output;
    // One download for each listing; the three agents share it.
    EXPECT_EQ(seen["package fetches"], "2") << output;
    EXPECT_EQ(seen["upgrade files"], PACKAGE) << output;
    EXPECT_EQ(seen["tasks of 001"], "1") << output;
    EXPECT_EQ(seen["task type"], "remote_upgrade") << output;
    EXPECT_EQ(seen["payload"],
              nlohmann::json({{"installer", "upgrade.sh"},
                              {"kpk_file", PACKAGE},
                              {"kpk_sha1", m_digests.sha1},
                              {"kpk_version", "v5.0.0"}})
                  .dump())
        << output;
    EXPECT_EQ(seen["tampered"], "15,15,15") << output;
    EXPECT_EQ(seen["tampered files"], "") << output;
    EXPECT_EQ(seen["moved to http"], "12,12,12") << output;
    EXPECT_EQ(seen["plain requests"], "0") << output;
}

} // namespace
} // namespace job_registry::upgrade
