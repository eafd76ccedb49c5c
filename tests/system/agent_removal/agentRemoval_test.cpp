// An agent removed on the enrollment daemon's auth.sock is deleted from the indexer side: the daemon records a
// deletion task on the job registry's socket, the registry (loaded by the module host) runs it, and the
// inventory-sync socket receives "/_internal/agents/delete".
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "daemonHome.hpp"
#include <daemon_clients/keltodb_op.h>
#include <testkit/fakeKeltoDb.hpp>
#include "localSockets.hpp"
#include "privateNetwork.hpp"
#include "testCertificates.hpp"

namespace
{
namespace fs = std::filesystem;
using systemtest::DaemonHome;
using systemtest::DaemonLaunch;
using systemtest::askFramed;
using systemtest::freePort;

// The inventory-sync module's socket, answered by the test: every deletion request it receives.
class FakeInventorySync
{
public:
    // Starts the server on its own thread and gives it up to 400 waits of 5 ms, about 2 seconds,
    // to come up. The constructor returns even when that time runs out. The socket's directory
    // must already exist.
    explicit FakeInventorySync(const fs::path& socket)
        : m_socket(socket)
    {
        // Has to be set before listen: it makes the host argument a socket path, so the 80 passed
        // there opens no TCP port.
        m_server.set_address_family(AF_UNIX);
        m_server.Post("/_internal/agents/delete",
                      [this](const httplib::Request& request, httplib::Response& response)
                      {
                          {
                              // The handler runs on the server's threads while the test polls
                              // deletions(), so both take this mutex.
                              std::lock_guard lock(m_mutex);
                              // Recorded before the reply is sent: a client that has its answer
                              // can count on the request being listed.
                              m_deletions.push_back(request.body);
                          }
                          response.set_content("{}", "application/json");
                      });
        // listen blocks until stop() is called, hence the separate thread.
        m_thread = std::thread([this] { m_server.listen(m_socket.c_str(), 80); });
        for (int i = 0; i < 400 && !m_server.is_running(); ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The module host's threads run as the service user.
        ::chmod(m_socket.c_str(), 0666);
    }
    ~FakeInventorySync()
    {
        // Stop comes before join, because the thread ends only when listen returns. Joining here
        // also keeps the thread from outliving the members it uses.
        m_server.stop();
        m_thread.join();
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove(m_socket, ignored);
    }

    std::vector<std::string> deletions()
    {
        // Hands back a copy made under the lock, so the caller can read it while further requests
        // arrive.
        std::lock_guard lock(m_mutex);
        return m_deletions;
    }

private:
    fs::path m_socket;
    httplib::Server m_server;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_deletions;
};

TEST(AgentRemoval, ARemovalOnAuthSockReachesTheInventorySyncSocketThroughTheJobRegistry)
{
    if (const auto reason = DaemonHome::unavailable(); !reason.empty())
    {
        GTEST_SKIP() << reason;
    }
    // The enrollment port is picked free; a namespace of our own keeps it so until the daemon binds it.
    ASSERT_TRUE(systemtest::enterPrivateNetwork());
    DaemonHome home("agent-removal",
                    {"queue/sockets", "queue/enrolld", "queue/rids", "queue/tasks", "var/run", "logs", "lib", "scratch",
                     "config/certs"});
    ASSERT_FALSE(home.path().empty());
    const auto config = home / "config";
    ASSERT_TRUE(systemtest::makeCertificates(config / "certs"));
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before a daemon reads it.
    std::ofstream(config / "kelto-manager.conf")
        << "<kelto_config><indexer><hosts><host>https://127.0.0.1:9200</host></hosts></indexer>"
           "<cluster><key>c98b62a9b6169ac5f67dae55ae4a9088</key></cluster>"
           "<auth><port>"
        << freePort() << "</port><use_password>no</use_password></auth></kelto_config>\n";
    // 001 is the agent to remove; 002 is there to show that the removal touches no other entry.
    std::ofstream(config / "client.keys") << "001 web01 any " << std::string(64, 'a') << "\n"
                                          << "002 web02 any " << std::string(64, 'b') << "\n";
    // The deletion is due at once instead of after the usual grace.
    std::ofstream(config / "kelto-manager-internal-options.conf") << "enrolld.purge_delay=0\n";
    fs::copy_file(KELTO_VAULT_SERVER_LIBRARY, home / "lib/libvault_server.so");
    fs::copy_file(KELTO_JOB_REGISTRY_LIBRARY, home / "lib/libjob_registry.so");
    fs::copy_file(KELTO_FEED_KEEPER_LIBRARY, home / "lib/libfeed_keeper.so");
    fs::copy_file(KELTO_HOLDINGS_SYNC_STANDIN, home / "lib/libholdings_sync.so");

    // rfind with position 0 is a prefix test: a query starting with "global get-agent-info" gets
    // an empty list, and any other gets a bare "ok".
    testkit::FakeKeltoDb kdb((home / KDB_LOCAL_SOCK).string(), [](const std::string& query) -> std::optional<std::string>
                             { return std::string(query.rfind("global get-agent-info", 0) == 0 ? "ok []" : "ok"); });
    FakeInventorySync inventory(home / "queue/sockets/inventory-sync-http.sock");
    // Called once the configuration, libraries and both fake sockets exist, and before the first
    // daemon starts.
    ASSERT_TRUE(home.chownToDaemonUser());

    // The module host goes first and its task socket is awaited, so the registry can be reached
    // before the enrollment daemon takes a removal.
    home.start({KELTO_STATIOND_PROGRAM, {"-f"}, config, "/", true});
    ASSERT_TRUE(home.waitForPath("queue/sockets/task-http.sock")) << home.errors();
    const pid_t enrolld = home.spawn({KELTO_ENROLLD_PROGRAM, {"-f"}, config, "/", true});
    ASSERT_TRUE(home.waitForPath("queue/sockets/auth.sock")) << home.errors();

    const auto answer = askFramed(home / "queue/sockets/auth.sock", R"({"function":"remove","arguments":{"id":"001"}})");
    EXPECT_NE(answer.find(R"("error":0)"), std::string::npos) << answer;
    // The reply on auth.sock does not show that the deletion task has run, so the test polls for
    // the request.
    ASSERT_TRUE(DaemonHome::waitUntil([&] { return !inventory.deletions().empty(); })) << home.errors();
    const auto deletions = inventory.deletions();
    ASSERT_EQ(deletions.size(), 1U);
    // The quotes are part of the search, so an id such as "1001" would not match.
    EXPECT_NE(deletions[0].find("\"001\""), std::string::npos) << deletions[0];
    std::ifstream keys(config / "client.keys");
    const std::string listed {std::istreambuf_iterator<char>(keys), {}};
    EXPECT_EQ(listed.find("001 web01"), std::string::npos) << listed;
    EXPECT_NE(listed.find("002 web02"), std::string::npos) << listed;

    ::kill(enrolld, SIGTERM);
    EXPECT_EQ(DaemonHome::exitStatus(enrolld), 0) << home.errors();
    EXPECT_EQ(home.stop(SIGTERM), 0) << home.errors();
    // Nothing else was deleted.
    EXPECT_EQ(inventory.deletions().size(), 1U);
}
} // namespace
