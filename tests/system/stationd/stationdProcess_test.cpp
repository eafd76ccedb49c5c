// kelto-manager-stationd as a process: the module list on kmodules.sock, -t, a
// relative -c, the required and optional module libraries, and a clean stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <tv_net/tv_net.h>

#include "daemonHome.hpp"
#include "descriptorExhaustion.hpp"
#include "privateNetwork.hpp"

using ::testing::HasSubstr;
using ::testing::EndsWith;
using ::testing::Not;
using ::testing::StartsWith;

namespace
{
namespace fs = std::filesystem;

class StationdProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const auto reason = systemtest::DaemonHome::unavailable(); !reason.empty())
        {
            GTEST_SKIP() << reason;
        }
        fs::copy_file(KELTO_MINIMAL_CONF, m_home / "etc/kelto-manager.conf");
        fs::copy_file(KELTO_MINIMAL_CONF, m_home / "etc/conf/relative.conf");
        fs::copy_file(KELTO_VAULT_SERVER_LIBRARY, m_home / "lib/libvault_server.so");
        fs::copy_file(KELTO_JOB_REGISTRY_LIBRARY, m_home / "lib/libjob_registry.so");
        fs::copy_file(KELTO_HOLDINGS_SYNC_LIBRARY, m_home / "lib/libholdings_sync.so");
        fs::copy_file(KELTO_FEED_KEEPER_LIBRARY, m_home / "lib/libfeed_keeper.so");
        fs::copy_file(KELTO_FLAW_SCANNER_LIBRARY, m_home / "lib/libflaw_scanner.so");
        ASSERT_TRUE(m_daemon.chownToDaemonUser());
    }

    // Standard error accumulates in a file of the home, read back by log().
    static systemtest::DaemonLaunch launch(std::initializer_list<const char*> options, const fs::path& cwd = "/",
                                           const fs::path& configDir = {})
    {
        return {KELTO_STATIOND_PROGRAM, {options.begin(), options.end()}, configDir, cwd, true};
    }
    int run(std::initializer_list<const char*> options, const fs::path& cwd = "/") const
    {
        return m_daemon.run(launch(options, cwd));
    }

    std::string log() const { return m_daemon.errors(); }

    bool waitForSocket(const fs::path& path) const
    {
        return systemtest::DaemonHome::waitUntil([&] { return fs::exists(path); });
    }

    void start(std::initializer_list<const char*> options)
    {
        m_daemon.start(launch(options));
        ASSERT_TRUE(waitForSocket(querySocket())) << log();
    }

    fs::path querySocket() const { return m_home / "queue/sockets/kmodules.sock"; }

    std::string ask(const std::string& request) const
    {
        const int sock = TV_ConnectUnixDomain(querySocket().c_str(), SOCK_STREAM, 65536);
        if (sock < 0)
        {
            return "<no connection>";
        }
        TV_SetRecvTimeout(sock, 5, 0);
        TV_SendSecureTCP(sock, static_cast<uint32_t>(request.size()), request.data());
        static char buffer[65537];
        const int length = TV_RecvSecureTCP(sock, buffer, 65536);
        close(sock);
        return length <= 0 ? "<none>" : std::string(buffer, static_cast<size_t>(length));
    }

    bool pidFileExists() const { return !fs::is_empty(m_home / "var/run"); }

    systemtest::DaemonHome m_daemon {"stationd-process",
                                     {"queue/sockets", "queue/tasks", "var/run", "logs", "etc/conf", "bin", "lib"}};
    const fs::path& m_home {m_daemon.path()};
};

TEST_F(StationdProcess, ServesTheModuleListAndStopsCleanly)
{
    const std::string config = (m_home / "etc/kelto-manager.conf").string();
    ASSERT_NO_FATAL_FAILURE(start({"-f", "-c", config.c_str()}));
    // The effective configuration always holds the vulnerability-detection section (its defaults), so the
    // scanner's entry follows the task manager; the control module comes last.
    const std::string modules = ask("getconfig kmodules");
    EXPECT_THAT(modules, StartsWith(R"(ok {"kmodules":[{"task-manager":{"task_ttl":)"));
    EXPECT_THAT(modules, HasSubstr(R"(}}},{"vulnerability-detection":{"enabled":true,"feed-update-interval":"60m",)"
                                   R"("pageSize":100,"numSlices":2}},{"feed_keeper":{"enabled":"yes"}},)"
                                   R"({"vault_server":{}},{"holdings_sync":{"io_threads":0,)"));
    EXPECT_THAT(modules, EndsWith(R"(}},{"database":{"sync_agents":"yes","real_time":"yes","interval":60,)"
                                  R"("max_queued_events":0}},{"kelto_control":{"enabled":"yes"}}]})"));
    EXPECT_TRUE(waitForSocket(m_home / "queue/sockets/task-http.sock"));
    EXPECT_TRUE(waitForSocket(m_home / "queue/sockets/control.sock"));
    EXPECT_TRUE(waitForSocket(m_home / "queue/sockets/keystore.sock"));
    EXPECT_TRUE(pidFileExists());
    const std::string started = log();
    EXPECT_THAT(started, HasSubstr("Started (pid: "));
    EXPECT_THAT(started, HasSubstr("kelto-manager-stationd:content-updater"));
    EXPECT_TRUE(m_daemon.waitForErrors("Vulnerability scanner running without a vulnerability feed"));

    kill(m_daemon.pid(), SIGTERM);
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0);
    EXPECT_FALSE(pidFileExists());
    EXPECT_FALSE(fs::exists(querySocket()));
    EXPECT_FALSE(fs::exists(m_home / "queue/sockets/control.sock"));
    const std::string stopped = log();
    EXPECT_THAT(stopped, HasSubstr("Module finished."));
    EXPECT_THAT(stopped, Not(HasSubstr("did not stop within the shutdown timeout")));
}

TEST_F(StationdProcess, TestOptionAndCommandLine)
{
    // -t checks the files the configuration names too; a test home has no certificates.
    const std::string config = (m_home / "etc/kelto-manager.conf").string();
    EXPECT_EQ(run({"-t", "-c", config.c_str()}), 1);
    EXPECT_THAT(log(), HasSubstr("(1244): Invalid configuration at '" + config + "'"));
    std::ofstream(m_home / "etc/broken.conf") << "<kelto_config><nonsense/></kelto_config>";
    const std::string broken = (m_home / "etc/broken.conf").string();
    EXPECT_EQ(run({"-t", "-c", broken.c_str()}), 1);
    EXPECT_EQ(run({"-f", "-c", broken.c_str()}), 1);
    EXPECT_EQ(run({"-z"}), 1);
    EXPECT_EQ(run({"-h"}), 1);
    EXPECT_EQ(run({"-t", "-u", "no-such-user-here", "-c", config.c_str()}), 1);
    EXPECT_FALSE(pidFileExists());
    EXPECT_FALSE(fs::exists(querySocket()));
    EXPECT_THAT(log(), HasSubstr("Usage: "));

    // A relative path is taken from where the program was started, not from its home.
    EXPECT_EQ(run({"-t", "-c", "conf/relative.conf"}, m_home / "etc"), 1);
    EXPECT_THAT(log(), HasSubstr("Invalid configuration at '" + (m_home / "etc/conf/relative.conf").string() + "'"));
}

TEST_F(StationdProcess, RequiredAndOptionalLibraries)
{
    fs::remove(m_home / "lib/libfeed_keeper.so");
    fs::remove(m_home / "lib/libflaw_scanner.so");
    const std::string config = (m_home / "etc/kelto-manager.conf").string();
    ASSERT_NO_FATAL_FAILURE(start({"-f", "-c", config.c_str()}));
    EXPECT_EQ(ask("getconfig kmodules").rfind("ok ", 0), 0U);
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0);
    const std::string optional = log();
    EXPECT_THAT(optional, HasSubstr("Unable to load feed_keeper module."));
    EXPECT_THAT(optional, HasSubstr("Unable to stop content manager."));
    EXPECT_THAT(optional, HasSubstr("Unable to load flaw_scanner module."));
    EXPECT_THAT(optional, HasSubstr("Unable to stop flaw_scanner module."));

    fs::rename(m_home / "lib/libjob_registry.so", m_home / "lib/kept.so");
    EXPECT_EQ(run({"-f", "-c", config.c_str()}), 1);
    EXPECT_THAT(log(), HasSubstr("Unable to load libjob_registry.so ("));
    fs::rename(m_home / "lib/kept.so", m_home / "lib/libjob_registry.so");

    fs::remove(m_home / "lib/libvault_server.so");
    EXPECT_EQ(run({"-f", "-c", config.c_str()}), 1);
    EXPECT_THAT(log(), HasSubstr("Unable to load libvault_server.so; the installation is broken."));
    EXPECT_FALSE(pidFileExists());
}

TEST_F(StationdProcess, InternalOptionsLeaveTheDatabaseSyncOut)
{
    // The internal options live in the fixed configuration directory: the host sees this one instead.
    const fs::path configDir = m_home / "config";
    fs::create_directories(configDir);
    std::ofstream(configDir / "kelto-manager-internal-options.conf") << "kelto_database.sync_agents=0\n";
    ASSERT_TRUE(m_daemon.chownToDaemonUser());
    const std::string config = (m_home / "etc/kelto-manager.conf").string();
    m_daemon.start(launch({"-f", "-c", config.c_str()}, "/", configDir));
    int status = 0;
    if (!waitForSocket(querySocket()) && waitpid(m_daemon.pid(), &status, WNOHANG) == m_daemon.pid() &&
        WIFEXITED(status) && WEXITSTATUS(status) == 125)
    {
        GTEST_SKIP() << "no private mount namespace here";
    }
    const std::string modules = ask("getconfig kmodules");
    EXPECT_THAT(modules, StartsWith(R"(ok {"kmodules":[{"task-manager":)")) << log();
    EXPECT_THAT(modules, Not(HasSubstr(R"({"database":)")));
    EXPECT_THAT(modules, EndsWith(R"(}},{"kelto_control":{"enabled":"yes"}}]})"));
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0);
}
// A crowd of local clients on kmodules.sock that never send a request, with the host in a
// mount and network namespace of its own.
class StationdLocalCrowd : public StationdProcess
{
protected:
    void SetUp() override
    {
        StationdProcess::SetUp();
        if (IsSkipped())
        {
            return;
        }
        ASSERT_TRUE(systemtest::enterPrivateNetwork());
        const fs::path configDir = m_home / "config";
        fs::create_directories(configDir);
        ASSERT_TRUE(m_daemon.chownToDaemonUser());
        prepareHome();
        const std::string config = (m_home / "etc/kelto-manager.conf").string();
        auto crowded = launch({"-f", "-c", config.c_str()}, "/", configDir);
        crowded.environment.push_back(systemtest::withoutVptrCheck(m_home));
        m_daemon.start(crowded);
        ASSERT_TRUE(waitForSocket(querySocket())) << log();
        ASSERT_TRUE(answered(ask("getconfig kmodules"))) << log();
        // Every module started before the descriptors run out: a module that cannot start ends the host.
        for (const char* socket : {"task-http.sock", "control.sock", "keystore.sock"})
        {
            ASSERT_TRUE(waitForSocket(m_home / "queue/sockets" / socket)) << socket;
        }
        // The inventory sync server binds on its own thread: started after the descriptors ran out, it
        // would report its failure, and more, inside the window a test measures.
        if (syncServerBinds())
        {
            ASSERT_TRUE(waitForSocket(socketPath("inventory-sync-http.sock"))) << log();
        }
        ASSERT_TRUE(m_daemon.waitForErrors("Vulnerability scanner running without a vulnerability feed")) << log();
    }

    virtual void prepareHome() {}
    // Whether the home lets the inventory sync server bind its socket.
    virtual bool syncServerBinds() const { return true; }

    static bool answered(const std::string& answer) { return answer.rfind("ok ", 0) == 0; }

    fs::path socketPath(const char* name) const { return m_home / "queue/sockets" / name; }

    // One request on a socket served without framing; the answer's start, up to a NUL.
    std::string askPlain(const char* name, const std::string& request) const
    {
        const int sock = TV_ConnectUnixDomain(socketPath(name).c_str(), SOCK_STREAM, 65536);
        if (sock < 0)
        {
            return "<no connection>";
        }
        TV_SetRecvTimeout(sock, 5, 0);
        std::string answer = "<none>";
        if (send(sock, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()))
        {
            char buffer[256] = {};
            if (recv(sock, buffer, sizeof buffer - 1, 0) > 0)
            {
                answer = buffer;
            }
        }
        close(sock);
        return answer;
    }
};

// With the host's descriptors used up it neither spins nor floods its log, and it answers
// within 5 s of their release.
TEST_F(StationdLocalCrowd, UsedUpDescriptorsCostLittleAndComeBack)
{
    ASSERT_TRUE(systemtest::leaveDescriptors(m_daemon.pid(), 16));
    systemtest::SilentClients crowd;
    crowd.connect([&] { return systemtest::silentLocalConnection(querySocket()); }, 200, std::chrono::seconds(3));
    const std::string failure = "At kmcom_main(): accept(): Too many open files (1 failed so far)";
    ASSERT_TRUE(m_daemon.waitForErrors(failure)) << log();
    const auto cost = systemtest::costOver(m_daemon.pid(), m_daemon.errorsPath(), std::chrono::seconds(3));
    EXPECT_LT(cost.cores, 0.5);
    EXPECT_LT(cost.linesPerSecond, 20.0);
    // Written with no descriptor left: the log file is the one it holds open.
    std::ifstream file(m_home / "logs/kelto-manager.log");
    EXPECT_THAT(std::string(std::istreambuf_iterator<char>(file), {}), HasSubstr(failure));

    crowd.closeAll();
    const auto answer =
        systemtest::firstAnswer([&] { return ask("getconfig kmodules"); }, answered, std::chrono::seconds(5));
    EXPECT_TRUE(answered(answer.text)) << answer.text;
    EXPECT_LT(answer.after, std::chrono::seconds(5));
}

// The inventory sync server's first bind fails (a dangling link holds its path), so it is still
// binding when a crowd of kmodules.sock takes every descriptor the host has left.
class StationdSyncServerBinding : public StationdLocalCrowd
{
protected:
    void prepareHome() override { fs::create_symlink("nowhere", syncSocket()); }
    bool syncServerBinds() const override { return false; }

    fs::path syncSocket() const { return socketPath("inventory-sync-http.sock"); }
};

TEST_F(StationdSyncServerBinding, BindsWithinSecondsOfTheDescriptorsComingBack)
{
    ASSERT_TRUE(m_daemon.waitForErrors("The inventory sync server could not bind")) << log();
    ASSERT_TRUE(systemtest::leaveDescriptors(m_daemon.pid(), 16));
    systemtest::SilentClients crowd;
    crowd.connect([&] { return systemtest::silentLocalConnection(querySocket()); }, 200, std::chrono::seconds(3));
    ASSERT_TRUE(m_daemon.waitForErrors("At kmcom_main(): accept(): Too many open files")) << log();
    fs::remove(syncSocket());
    // Its next attempts find no descriptor either.
    std::this_thread::sleep_for(std::chrono::seconds(3));

    crowd.closeAll();
    const auto served = [](const std::string& text) { return text.rfind("HTTP/1.1 200", 0) == 0; };
    const auto answer = systemtest::firstAnswer(
        [&] { return askPlain("inventory-sync-http.sock", "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"); }, served,
        std::chrono::seconds(5));
    EXPECT_TRUE(served(answer.text)) << answer.text << log();
    EXPECT_LT(answer.after, std::chrono::seconds(5));
}

// The process's open-file limit as it is now (its soft one).
std::size_t openFileLimit(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(in, line);)
    {
        if (line.rfind("Max open files", 0) == 0)
        {
            return std::stoul(line.substr(std::string("Max open files").size()));
        }
    }
    return 0;
}

// Waiting clients on a socket of the host whose descriptors are used up, until it logs its
// failed accept. A descriptor another thread lets go may reach the socket first, which then
// keeps it for one client after another: the clients are let go and sent again, once the
// holders have taken it back.
bool failsToAccept(systemtest::SilentClients& waiting, const fs::path& socket, const std::string& failure,
                   const std::function<std::string()>& log)
{
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        waiting.connect([&] { return systemtest::silentLocalConnection(socket); }, 8, std::chrono::seconds(3));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
        while (std::chrono::steady_clock::now() < end)
        {
            if (log().find(failure) != std::string::npos)
            {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        waiting.closeAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return false;
}

// control.sock (one client at a time, so nothing to let go) and task-http.sock, with the host's
// descriptors held by silent clients of keystore.sock, which keeps them: each waits without
// spinning or flooding the log, and answers within 5 s of the release.
TEST_F(StationdLocalCrowd, UsedUpDescriptorsLeaveTheOtherSocketsQuietAndTheyComeBack)
{
    struct Case
    {
        const char* socket;
        const char* request;
        const char* answer; // its start
        const char* failure;
    };
    const Case cases[] {
        {"control.sock", "status", "Err", "At process_control(): accept(): Too many open files"},
        {"task-http.sock", "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 ",
         "Too many open files. The listener is still accepting"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.socket);
        ASSERT_TRUE(systemtest::leaveDescriptors(m_daemon.pid(), 16));
        const std::size_t limit = openFileLimit(m_daemon.pid());
        ASSERT_GT(limit, 0u);
        systemtest::SilentClients holders;
        holders.connect([&] { return systemtest::silentLocalConnection(socketPath("keystore.sock")); }, 64,
                        std::chrono::seconds(3));
        // The socket under test finds none left, rather than taking its share of them.
        ASSERT_TRUE(systemtest::DaemonHome::waitUntil(
            [&] { return systemtest::openDescriptors(m_daemon.pid()) >= limit; }));
        systemtest::SilentClients waiting;
        ASSERT_TRUE(failsToAccept(waiting, socketPath(c.socket), c.failure, [&] { return log(); })) << log();
        const auto cost = systemtest::costOver(m_daemon.pid(), m_daemon.errorsPath(), std::chrono::seconds(3));
        EXPECT_LT(cost.cores, 0.5);
        const auto text = log();
        EXPECT_LT(cost.linesPerSecond, 20.0) << text.substr(text.size() - std::min<std::size_t>(text.size(), 3000));

        // Closed before they were taken, the waiting ones cost control.sock no receive timeout.
        waiting.closeAll();
        holders.closeAll();
        const auto expected = [&](const std::string& text) { return text.rfind(c.answer, 0) == 0; };
        const auto answer = systemtest::firstAnswer([&] { return askPlain(c.socket, c.request); }, expected,
                                                    std::chrono::seconds(5));
        EXPECT_EQ(answer.text.rfind(c.answer, 0), 0u) << answer.text;
        EXPECT_LT(answer.after, std::chrono::seconds(5));
    }
}

// The connections the host closes, given way or timed out, cost a few log lines, not one each.
TEST_F(StationdLocalCrowd, SilentClientsCostAFewLogLines)
{
    systemtest::SilentClients crowd;
    ASSERT_EQ(crowd.connect([&] { return systemtest::silentLocalConnection(querySocket()); }, 600,
                            std::chrono::seconds(20)),
              600u);
    EXPECT_TRUE(crowd.allClosedWithin(std::chrono::seconds(30)));
    const std::string text = "a local client sent nothing for";
    EXPECT_GE(systemtest::occurrences(log(), text), 1u);
    EXPECT_LE(systemtest::occurrences(log(), text), 3u) << log();
    EXPECT_TRUE(answered(ask("getconfig kmodules")));
}
} // namespace
