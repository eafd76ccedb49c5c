// kelto-manager-enrolld as a process: options, test mode, the role checks, the
// stop on SIGHUP, auth.sock, and the legacy port over real TLS 1.3 with
// certificates made here.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <cjson/cJSON.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <tv_net/tv_net.h>

#include <meshd/relay.h>

#include <daemon_clients/keltodb_op.h>
#include <testkit/fakeKeltoDb.hpp>
#include "daemonHome.hpp"
#include "descriptorExhaustion.hpp"
#include "legacyTls.hpp"
#include "localSockets.hpp"
#include "privateNetwork.hpp"
#include <testkit/privateMounts.hpp>
#include <testkit/spawn.hpp>
#include "testCertificates.hpp"

namespace
{
namespace fs = std::filesystem;

constexpr const char* kCluster = "<cluster><key>c98b62a9b6169ac5f67dae55ae4a9088</key></cluster>";
constexpr const char* kIndexer = "<indexer><hosts><host>https://127.0.0.1:9200</host></hosts></indexer>";

std::string run_output(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[256];
    while (pipe && fgets(buffer, sizeof(buffer), pipe))
    {
        out += buffer;
    }
    if (pipe)
    {
        pclose(pipe);
    }
    return out;
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class EnrolldDaemon : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0 || !getpwnam("kelto-manager"))
        {
            GTEST_SKIP() << "needs root and the kelto-manager user";
        }
        char pattern[] = "/tmp/enrolld-daemon-XXXXXX";
        m_root = mkdtemp(pattern);
        m_home = m_root / "home";
        m_config = m_root / "etc";
        for (const char* dir : {"queue/sockets", "queue/enrolld", "queue/rids", "var/run", "logs", "bin"})
        {
            fs::create_directories(m_home / dir);
        }
        fs::create_directories(m_config / "certs");
        fs::create_directories(m_config / "shared/default");
        fs::create_directories(m_root / "scratch");
        // The legacy port is picked free here; only a namespace of our own keeps another test from taking it
        // before the daemon binds it.
        ASSERT_TRUE(systemtest::enterPrivateNetwork());
        m_port = systemtest::freePort();
        makeCertificates();
        writeConfig("<auth><port>" + std::to_string(m_port) +
                    "</port><use_password>no</use_password><legacy_enrollment>yes</legacy_enrollment></auth>");
    }

    void TearDown() override
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (!m_root.empty())
        {
            fs::remove_all(m_root);
        }
    }

    void run(const std::string& command)
    {
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    void makeCertificates()
    {
        ASSERT_TRUE(systemtest::makeCertificates(m_config / "certs", {{"client-ip", "IP:127.0.0.1"},
                                                                     {"client-dns", "DNS:agent.example"}}));
        run("chown -R kelto-manager:kelto-manager '" + m_root.string() + "' && chmod 755 '" + m_root.string() + "'");
    }

    void writeConfig(const std::string& sections, bool cluster = true)
    {
        std::ofstream(m_config / "kelto-manager.conf")
            << "<kelto_config>" << kIndexer << (cluster ? kCluster : "") << sections << "</kelto_config>";
        run("chown -R kelto-manager:kelto-manager '" + m_config.string() + "'");
    }

    pid_t spawn(std::initializer_list<const char*> options, bool quiet = true)
    {
        return spawnIn(m_home, m_config, options, quiet);
    }

    pid_t spawnIn(const fs::path& home, const fs::path& config, std::initializer_list<const char*> options,
                  bool quiet = true, const char* program = KELTO_ENROLLD_PROGRAM)
    {
        testkit::ChildLaunch daemon;
        daemon.program = program;
        daemon.arguments.assign(options.begin(), options.end());
        daemon.environment = testkit::environmentWithHome(home.string());
        daemon.workingDirectory = fs::current_path();
        daemon.mounts = testkit::PrivateMounts {config, {}, m_root / "scratch" / config.filename()};
        if (quiet)
        {
            daemon.standardError = m_stderr.empty() ? fs::path("/dev/null") : m_stderr;
        }
        return testkit::spawn(daemon);
    }

    // A token command against the running daemon: its status and what it printed on stdout.
    std::pair<int, std::string> cli(std::initializer_list<const char*> options)
    {
        const fs::path out = m_root / "cli.out";
        testkit::ChildLaunch command;
        command.program = KELTO_ENROLLD_PROGRAM;
        command.arguments.assign(options.begin(), options.end());
        command.environment = testkit::environmentWithHome(m_home.string());
        command.workingDirectory = fs::current_path();
        command.standardOutput = out;
        command.standardError = "/dev/null";
        const pid_t pid = testkit::spawn(command);
        const int status = exitStatus(pid);
        return {status, readFile(out)};
    }

    static int exitStatus(pid_t pid)
    {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path authSocket() const { return m_home / "queue/sockets/auth.sock"; }

    std::string log() const { return readFile(m_home / "logs/kelto-manager.log"); }

    void start(std::initializer_list<const char*> options = {"-f"})
    {
        // A socket left by a killed daemon does not mean the next one listens.
        fs::remove(authSocket());
        m_pid = spawn(options);
        for (int i = 0; i < 400 && !fs::exists(authSocket()); ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ASSERT_TRUE(fs::exists(authSocket())) << log();
        // The legacy listener is set up before the local server starts.
    }

    std::string ask(const std::string& request) const { return askAt(authSocket(), request); }

    static std::string askAt(const fs::path& socketPath, const std::string& request)
    {
        return systemtest::askFramed(socketPath, request);
    }

    using TlsClient = systemtest::TlsClient;

    // A TLS connection to the legacy port, with a client certificate of the certs folder when given.
    bool connectTls(TlsClient& client, int maxVersion = TLS1_3_VERSION, const char* certificate = nullptr,
                    const char* source = nullptr) const
    {
        return systemtest::connectTls(client, m_port, maxVersion, certificatePath(certificate), source);
    }

    // One request line and the reply over TLS.
    std::string enroll(const std::string& line, const char* certificate = nullptr) const
    {
        return systemtest::enrollOverTls(m_port, line, certificatePath(certificate));
    }

    std::string certificatePath(const char* certificate) const
    {
        return certificate ? (m_config / "certs" / certificate).string() : std::string();
    }

    fs::path m_root;
    fs::path m_home;
    fs::path m_config;
    int m_port = 0;
    pid_t m_pid {-1};
    // Where a quiet daemon's standard error goes instead of /dev/null.
    fs::path m_stderr;
};
} // namespace

TEST_F(EnrolldDaemon, OptionTableAndTestMode)
{
    for (const char* port : {"0", "65536", "abc"})
    {
        EXPECT_EQ(exitStatus(spawn({"-t", "-p", port})), 1) << port;
    }
    EXPECT_EQ(exitStatus(spawn({"-t", "-p", "1515x"})), 0) << log();
    EXPECT_EQ(exitStatus(spawn({"-h"})), 1);
    EXPECT_EQ(exitStatus(spawn({"-c", "TLS_NOPE"})), 1);
    EXPECT_EQ(exitStatus(spawn({"-t"})), 0) << log();
    EXPECT_FALSE(fs::exists(authSocket()));
    EXPECT_TRUE(fs::is_empty(m_home / "var/run"));
    // A key that does not fit the certificate fails the test.
    fs::copy_file(m_config / "certs/client-ip.key", m_config / "certs/portald-key.pem",
                  fs::copy_options::overwrite_existing);
    EXPECT_EQ(exitStatus(spawn({"-t"})), 1);
    EXPECT_NE(log().find("would not start"), std::string::npos);
    // A token command together with -t runs the token command only.
    EXPECT_EQ(exitStatus(spawn({"-t", "--show-token=abc"})), 1);
}

TEST_F(EnrolldDaemon, DisabledExitsZeroAndForegroundOverrides)
{
    writeConfig("<auth><disabled>yes</disabled></auth>");
    EXPECT_EQ(exitStatus(spawn({})), 0);
    EXPECT_EQ(exitStatus(spawn({"-t"})), 0);
    EXPECT_FALSE(fs::exists(authSocket()));
    ASSERT_NO_FATAL_FAILURE(start({"-f"}));
    kill(m_pid, SIGTERM);
    EXPECT_EQ(exitStatus(m_pid), 0);
    m_pid = -1;
}

TEST_F(EnrolldDaemon, SighupStopsLikeSigterm)
{
    ASSERT_NO_FATAL_FAILURE(start());
    kill(m_pid, SIGHUP);
    EXPECT_EQ(exitStatus(m_pid), 0);
    m_pid = -1;
    const std::string text = log();
    const size_t signal = text.find("(1225): SIGNAL [(1)-(Hangup)] Received. Exit Cleaning...");
    ASSERT_NE(signal, std::string::npos) << text;
    EXPECT_NE(text.find("Exiting...", signal), std::string::npos);
    EXPECT_FALSE(fs::exists(m_home / "queue/sockets/auth.sock"));
    EXPECT_TRUE(fs::is_empty(m_home / "var/run"));
}

TEST_F(EnrolldDaemon, LegacyPortOverTls13)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string reply = enroll("TOVEK A:'web-01'\n");
    ASSERT_EQ(reply.rfind("TOVEK K:'001 web-01 any ", 0), 0u) << reply << log();
    EXPECT_EQ(reply.size(), std::string("TOVEK K:'001 web-01 any '").size() + 64);
    EXPECT_EQ(enroll("TOVEK A:'w'\n"), "ERROR: Invalid agent name: w. Unable to add agent");
    // The agent is in the table: get answers it.
    EXPECT_NE(ask(R"({"function":"get","arguments":{"id":"001"}})").find(R"("name":"web-01")"), std::string::npos);

    // Line limits: 69,631 bytes and a newline are answered; 69,632 without one close the connection.
    const std::string padded = "TOVEK A:'web-02' K:''" + std::string(69631 - 21, ' ');
    ASSERT_EQ(padded.size(), 69631u);
    { const std::string r = enroll(padded + "\n"); EXPECT_EQ(r.rfind("TOVEK K:'002 web-02 any ", 0), 0u) << r.substr(0, 200) << log(); }
    EXPECT_EQ(enroll(std::string(69632, 'x')), "");

    // TLS 1.2 is refused.
    TlsClient old;
    EXPECT_FALSE(connectTls(old, TLS1_2_VERSION));
}

TEST_F(EnrolldDaemon, LegacyPasswordAndDeparture)
{
    writeConfig("<auth><port>" + std::to_string(m_port) + "</port><legacy_enrollment>yes</legacy_enrollment></auth>");
    std::ofstream(m_config / "enrolld.pass") << "correct horse battery staple\n";
    run("chown kelto-manager:kelto-manager '" + (m_config / "enrolld.pass").string() + "'");
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(enroll("TOVEK A:'web'\n"), "ERROR: Invalid password. Unable to add agent");
    EXPECT_EQ(enroll("TOVEK PASS: correct horse battery staple TOVEK A:'web'\n").rfind("TOVEK K:'001 web any ", 0),
              0u);

    // A client that resets its connection before its key went out leaves no agent behind.
    {
        TlsClient client;
        ASSERT_TRUE(connectTls(client));
        const std::string line = "TOVEK PASS: correct horse battery staple TOVEK A:'gone'";
        SSL_write(client.ssl, line.data(), static_cast<int>(line.size()));
        const linger reset {1, 0};
        setsockopt(client.sock, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    }
    EXPECT_EQ(enroll("TOVEK PASS: correct horse battery staple TOVEK A:'next'\n").rfind("TOVEK K:'002 next ", 0), 0u);
}

namespace
{
// A plain TCP connection to the legacy port from one loopback address, sending nothing.
int idleConnection(const char* source, int port)
{
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in remote {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const timeval timeout {2, 0};
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    if (bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
        connect(sock, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0)
    {
        close(sock);
        return -1;
    }
    return sock;
}

// How many of the sockets the daemon has closed (end of stream or reset) within the wait.
size_t closedByPeer(const std::vector<int>& sockets, std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::vector<bool> closed(sockets.size(), false);
    size_t count = 0;
    while (count < sockets.size() && std::chrono::steady_clock::now() < deadline)
    {
        std::vector<pollfd> polls;
        std::vector<size_t> which;
        for (size_t i = 0; i < sockets.size(); ++i)
        {
            if (!closed[i])
            {
                polls.push_back({sockets[i], POLLIN, 0});
                which.push_back(i);
            }
        }
        poll(polls.data(), polls.size(), 100);
        for (size_t j = 0; j < polls.size(); ++j)
        {
            char byte;
            if (polls[j].revents != 0 && recv(polls[j].fd, &byte, 1, MSG_DONTWAIT) <= 0)
            {
                closed[which[j]] = true;
                ++count;
            }
        }
    }
    return count;
}
} // namespace

// 1,100 idle connections from one host: its connections beyond the per-source cap
// are closed at once, the others when the handshake time ends, and another host
// enrolls meanwhile.
TEST_F(EnrolldDaemon, LegacyPortFloodedFromOneAddressStillEnrollsAnother)
{
    ASSERT_TRUE(systemtest::enterPrivateNetwork());
    rlimit files {4096, 4096};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
    // A handshake time well beyond what a loaded machine needs for the steps checked before it.
    std::ofstream(m_config / "kelto-manager-internal-options.conf") << "auth.handshake_timeout=20\n";
    run("chgrp kelto-manager '" + (m_config / "kelto-manager-internal-options.conf").string() + "'");
    ASSERT_NO_FATAL_FAILURE(start());
    struct Sockets
    {
        std::vector<int> all;
        ~Sockets()
        {
            for (const int sock : all)
            {
                close(sock);
            }
        }
    } flood;
    for (int i = 0; i < 1100; ++i)
    {
        const int sock = idleConnection("127.0.0.2", m_port);
        ASSERT_GE(sock, 0) << i;
        flood.all.push_back(sock);
    }
    const auto asked = std::chrono::steady_clock::now();
    const std::string reply = enroll("TOVEK A:'other-host'\n");
    EXPECT_EQ(reply.rfind("TOVEK K:'001 other-host any ", 0), 0u) << reply << log();
    // Before the handshake time frees a slot, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
    // Only the cap's 32 wait for the handshake time; nothing stays past it.
    EXPECT_GE(closedByPeer(flood.all, std::chrono::seconds(3)), 1100u - 32u);
    EXPECT_EQ(closedByPeer(flood.all, std::chrono::seconds(25)), 1100u);
    EXPECT_NE(log().find("Too many connections from 127.0.0.2 (limit 32). Rejecting."), std::string::npos) << log();
    EXPECT_EQ(log().find("Too many connections. Rejecting."), std::string::npos);
}

// 40 hosts with 25 started requests each hold every slot of the legacy port: the
// oldest give way to another host, which enrolls at once, and started requests
// are closed within seconds.
TEST_F(EnrolldDaemon, StartedRequestsFromFortyHostsGiveWayToAnotherHost)
{
    // Clients write to connections the daemon closes.
    signal(SIGPIPE, SIG_IGN);
    rlimit files {4096, 4096};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
    // All handshakes first, however slow the machine, then every request starts at once.
    std::ofstream(m_config / "kelto-manager-internal-options.conf") << "auth.handshake_timeout=30\n";
    run("chgrp kelto-manager '" + (m_config / "kelto-manager-internal-options.conf").string() + "'");
    ASSERT_NO_FATAL_FAILURE(start());
    // The handshakes run side by side: one after another, a loaded machine took longer than the
    // 30 s handshake time for the thousand of them, and the first were closed before they started.
    std::vector<std::unique_ptr<TlsClient>> started(40 * 25);
    const auto handshake = [&](size_t index)
    {
        const std::string source = "127.0.0." + std::to_string(10 + index / 25);
        started[index] = std::make_unique<TlsClient>();
        connectTls(*started[index], TLS1_3_VERSION, nullptr, source.c_str());
    };
    // The first host's first connection is the oldest.
    handshake(0);
    std::atomic<size_t> next {1};
    std::vector<std::thread> workers;
    for (int worker = 0; worker < 8; ++worker)
    {
        workers.emplace_back(
            [&]
            {
                for (size_t index = next++; index < started.size(); index = next++)
                {
                    handshake(index);
                }
            });
    }
    for (auto& worker : workers)
    {
        worker.join();
    }
    for (const auto& client : started)
    {
        // A request line that never ends.
        SSL_write(client->ssl, "TOVEK A:'slow", 13);
    }
    const auto asked = std::chrono::steady_clock::now();
    const std::string reply = enroll("TOVEK A:'other-host'\n");
    EXPECT_EQ(reply.rfind("TOVEK K:'001 other-host any ", 0), 0u) << reply;
    // Before the 5 s a started request line is given, so no slot was freed by its end; the
    // margin is for a loaded machine (1,000 handshakes just ran).
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(4));
    // Each started request has a few seconds to end, not the idle time of 30.
    std::vector<int> sockets;
    for (const auto& client : started)
    {
        sockets.push_back(client->sock);
    }
    EXPECT_EQ(closedByPeer(sockets, std::chrono::seconds(12)), sockets.size());
    EXPECT_NE(log().find("Every enrollment connection is taken: the oldest unanswered one, from 127.0.0.10, gives way "
                         "to a new connection."),
              std::string::npos);
}

// 140 local peers that trickle a byte every half second (and come back when they
// are closed) delay no normal request on auth.sock.
TEST_F(EnrolldDaemon, TricklingLocalPeersDelayNoOtherRequest)
{
    // Peers write to connections the daemon closes.
    signal(SIGPIPE, SIG_IGN);
    // Each frame is given 10 s: a daemon that read one peer at a time would keep an add
    // waiting that long behind a single trickling peer.
    std::ofstream(m_config / "kelto-manager-internal-options.conf") << "auth.timeout_seconds=10\n";
    run("chgrp kelto-manager '" + (m_config / "kelto-manager-internal-options.conf").string() + "'");
    ASSERT_NO_FATAL_FAILURE(start());
    std::atomic<bool> stop {false};
    std::thread peers([&] {
        const uint32_t length = 4096;
        const std::string header(reinterpret_cast<const char*>(&length), 4);
        std::vector<int> sockets(140, -1);
        std::vector<size_t> sent(sockets.size(), 0);
        while (!stop)
        {
            for (size_t i = 0; i < sockets.size(); ++i)
            {
                if (sockets[i] < 0)
                {
                    sockets[i] = TV_ConnectUnixDomain(authSocket().c_str(), SOCK_STREAM, 65536);
                    sent[i] = 0;
                }
                const char byte = sent[i] < header.size() ? header[sent[i]] : ' ';
                if (sockets[i] >= 0 && send(sockets[i], &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL) != 1)
                {
                    close(sockets[i]);
                    sockets[i] = -1;
                }
                ++sent[i];
            }
            for (int wait = 0; wait < 10 && !stop; ++wait)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        for (const int sock : sockets)
        {
            if (sock >= 0)
            {
                close(sock);
            }
        }
    });
    // Long enough for every peer to hold a place on the daemon.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    for (int i = 0; i < 3; ++i)
    {
        const auto asked = std::chrono::steady_clock::now();
        const std::string answer =
            ask(R"({"function":"add","arguments":{"name":"api-)" + std::to_string(i) + R"(","ip":"any"}})");
        EXPECT_NE(answer.find(R"("error":0,"data":{"id":")"), std::string::npos) << answer;
        // Well under the 10 s a peer ahead of it would cost; an add alone took up to 1.4 s on a loaded machine.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5)) << i;
    }
    stop = true;
    peers.join();
    kill(m_pid, SIGTERM);
    EXPECT_EQ(exitStatus(m_pid), 0);
    m_pid = -1;
}

// Idle connections to the legacy port use up the daemon's descriptors: neither the legacy
// listener nor auth.sock spins or floods the log while they last, and once they are released
// each step of an add and of an enrollment answers within 5 s.
TEST_F(EnrolldDaemon, UsedUpDescriptorsCostLittleAndComeBack)
{
    std::ofstream(m_config / "kelto-manager-internal-options.conf") << "auth.handshake_timeout=30\n";
    run("chgrp kelto-manager '" + (m_config / "kelto-manager-internal-options.conf").string() + "'");
    // Without descriptors the log file cannot be opened: standard error still takes the lines.
    m_stderr = m_root / "stderr";
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(systemtest::leaveDescriptors(m_pid, 16));
    struct Sockets
    {
        std::vector<int> all;
        ~Sockets() { release(); }
        void release()
        {
            for (const int sock : all)
            {
                close(sock);
            }
            all.clear();
        }
    } flood;
    // Below the per-source cap, from three hosts.
    for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4"})
    {
        for (int i = 0; i < 30; ++i)
        {
            const int sock = idleConnection(source, m_port);
            ASSERT_GE(sock, 0) << source << " " << i;
            flood.all.push_back(sock);
        }
    }
    systemtest::SilentClients local;
    const auto openLocal = [&] { return systemtest::silentLocalConnection(authSocket()); };
    EXPECT_EQ(local.connect(openLocal, 8, std::chrono::seconds(2)), 8u);
    // The legacy port gives a descriptor back whenever its oldest connection gives way, and
    // auth.sock may take its first clients with those: more come, every half second, until
    // one finds none left.
    std::size_t wanted = 8;
    int polls = 0;
    ASSERT_TRUE(systemtest::DaemonHome::waitUntil(
        [&]
        {
            const std::string text = readFile(m_stderr);
            const bool localFailed =
                text.find("at run_local_server(): accept(): Too many open files (1 failed so far)")
                != std::string::npos;
            if (!localFailed && ++polls % 20 == 0 && wanted < 64)
            {
                wanted += 8;
                local.connect(openLocal, wanted, std::chrono::seconds(1));
            }
            return localFailed
                   && text.find("at run_remote_server(): accept(): Too many open files (1 failed so far)")
                          != std::string::npos;
        }))
        << readFile(m_stderr);
    const auto cost = systemtest::costOver(m_pid, m_stderr, std::chrono::seconds(3));
    EXPECT_LT(cost.cores, 0.5);
    EXPECT_LT(cost.linesPerSecond, 20.0);

    flood.release();
    local.closeAll();
    const auto answer = systemtest::firstAnswer(
        [&] { return ask(R"({"function":"add","arguments":{"name":"after-release","ip":"any"}})"); },
        [](const std::string& text) { return text.find(R"("error":0,"data":{"id":")") != std::string::npos; },
        std::chrono::seconds(5));
    EXPECT_NE(answer.text.find(R"("error":0,"data":{"id":")"), std::string::npos) << answer.text << log();
    EXPECT_LT(answer.after, std::chrono::seconds(5));
    // The handshake and the enrollment's synced write each on their own bound, as the add: a loaded disk
    // can spend most of one bound on a sync.
    TlsClient client;
    const auto connecting = std::chrono::steady_clock::now();
    ASSERT_TRUE(connectTls(client)) << log();
    EXPECT_LT(std::chrono::steady_clock::now() - connecting, std::chrono::seconds(5));
    const auto enrolling = std::chrono::steady_clock::now();
    const std::string reply = systemtest::requestOverTls(client, "TOVEK A:'legacy-after-release'\n");
    EXPECT_EQ(reply.rfind("TOVEK K:'002 legacy-after-release any ", 0), 0u) << reply;
    EXPECT_LT(std::chrono::steady_clock::now() - enrolling, std::chrono::seconds(5));
}

// At an open-file limit of 256, plain connects to the legacy port that send no TLS byte, from
// eight hosts up to their cap, fill only the pool sized below that limit: auth.sock answers at
// once while they wait, and the legacy port still enrolls another host.
TEST_F(EnrolldDaemon, PlainConnectsToTheLegacyPortLeaveAuthSockItsDescriptors)
{
    std::ofstream(m_config / "kelto-manager-internal-options.conf") << "auth.handshake_timeout=30\n";
    run("chgrp kelto-manager '" + (m_config / "kelto-manager-internal-options.conf").string() + "'");
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low {256, saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    ASSERT_NO_FATAL_FAILURE(start());
    // The daemon keeps the limit it was started with; this process needs more for the flood.
    rlimit files {4096, std::max<rlim_t>(saved.rlim_max, 4096)};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
    struct Sockets
    {
        std::vector<int> all;
        ~Sockets()
        {
            for (const int sock : all)
            {
                close(sock);
            }
        }
    } flood;
    for (int host = 0; host < 8; ++host)
    {
        const std::string source = "127.0.0." + std::to_string(20 + host);
        for (int i = 0; i < 32; ++i)
        {
            const int sock = idleConnection(source.c_str(), m_port);
            ASSERT_GE(sock, 0) << source << " " << i;
            flood.all.push_back(sock);
        }
    }
    // Every connect is taken before auth.sock is asked: the pool is full and its oldest give way
    // (or, were it sized past the limit, the descriptors are used up).
    ASSERT_TRUE(systemtest::DaemonHome::waitUntil(
        [&]
        {
            const std::string text = log();
            return text.find("Every enrollment connection is taken") != std::string::npos
                   || text.find("Too many open files") != std::string::npos;
        }))
        << log();
    const auto asked = std::chrono::steady_clock::now();
    const std::string answer =
        systemtest::askFramed(authSocket(), R"({"function":"add","arguments":{"name":"local","ip":"any"}})",
                              std::chrono::seconds(5));
    EXPECT_NE(answer.find(R"("error":0,"data":{"id":"001")"), std::string::npos) << answer << log();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    const std::string reply = enroll("TOVEK A:'legacy-host'\n");
    EXPECT_EQ(reply.rfind("TOVEK K:'002 legacy-host any ", 0), 0u) << reply << log();
    EXPECT_EQ(log().find("Too many open files"), std::string::npos) << log();
}

// Names that paths are built from or that a NUL cuts short, and an address with
// a line feed, are refused on the legacy port and on auth.sock, and nothing
// reaches client.keys.
TEST_F(EnrolldDaemon, NamesAndAddressesThatBreakFilesAreRefusedOnEveryDoor)
{
    ASSERT_TRUE(systemtest::enterPrivateNetwork());
    ASSERT_NO_FATAL_FAILURE(start());
    for (const std::string name : {"..", ".", "a/b"})
    {
        EXPECT_EQ(enroll("TOVEK A:'" + name + "'\n"), "ERROR: Invalid agent name: " + name + ". Unable to add agent");
        EXPECT_EQ(ask(R"({"function":"add","arguments":{"name":")" + name + R"(","ip":"any"}})"),
                  R"({"error":9017,"message":"Invalid agent name"})")
            << name;
    }
    // A NUL would cut the name short: refused as input no member may hold.
    EXPECT_EQ(ask(R"({"function":"add","arguments":{"name":"t4nul\u0000../../x","ip":"any"}})"),
              R"({"error":9002,"message":"Parsing JSON input: a string holds an escaped NUL (\\u0000), which no )"
              R"(member may hold"})");
    EXPECT_EQ(ask(R"({"function":"add","arguments":{"name":"web-01","ip":"10.0.0.9\n"}})"),
              R"({"error":9006,"message":"No such IP"})");
    EXPECT_EQ(enroll("TOVEK A:'web-01' IP:'10.0.0.9\r'\n"), "ERROR: Invalid IP: 10.0.0.9\r. Unable to add agent");
    // The one that passes is the only agent written.
    EXPECT_EQ(enroll("TOVEK A:'web-01' IP:'10.0.0.9'\n").rfind("TOVEK K:'001 web-01 10.0.0.9 ", 0), 0u) << log();
    std::string keys;
    for (int i = 0; i < 200 && keys.find("web-01") == std::string::npos; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        keys = readFile(m_config / "client.keys");
    }
    EXPECT_EQ(keys.rfind("001 web-01 10.0.0.9 ", 0), 0u) << keys;
    EXPECT_EQ(std::count(keys.begin(), keys.end(), '\n'), 1) << keys;
}

TEST_F(EnrolldDaemon, ClientCertificateHostCheck)
{
    const std::string ca = (m_config / "certs/root-ca.pem").string();
    writeConfig("<auth><port>" + std::to_string(m_port) +
                "</port><use_password>no</use_password><legacy_enrollment>yes</legacy_enrollment>"
                "<ssl_verify_host>yes</ssl_verify_host><ssl_agent_ca>/etc/kelto-manager/certs/root-ca.pem"
                "</ssl_agent_ca></auth>");
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string byIp = enroll("TOVEK A:'by-ip'\n", "client-ip");
    EXPECT_EQ(byIp.rfind("TOVEK K:'001 by-ip any ", 0), 0u) << byIp << log();
    EXPECT_EQ(enroll("TOVEK A:'by-dns'\n", "client-dns").find("TOVEK K:"), std::string::npos);
    EXPECT_NE(log().find("Unable to verify client certificate."), std::string::npos);
    // TLS 1.3 clients learn of a refused certificate only when they read.
    EXPECT_EQ(enroll("TOVEK A:'no-cert'\n").find("TOVEK K:"), std::string::npos);
    EXPECT_NE(ask(R"({"function":"get","arguments":{"id":"002"}})").find("9011"), std::string::npos);
}

TEST_F(EnrolldDaemon, LocalSocketAndTokenCommandLine)
{
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(ask(R"({"function":"nothing"})"), R"({"error":9003,"message":"No such function"})");
    const std::string added = ask(R"({"function":"add","arguments":{"name":"api-01","ip":"any"}})");
    EXPECT_NE(added.find(R"("reenroll_secret":")"), std::string::npos) << added;
    EXPECT_EQ(ask("getconfig auth").rfind("ok {\"auth\":{", 0), 0u);
    // The writer persists the agent.
    for (int i = 0; i < 200 && readFile(m_config / "client.keys").find("api-01") == std::string::npos; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(readFile(m_config / "client.keys").find("001 api-01 any "), std::string::npos);
    // The token list against the running daemon, and --show-token without a token.
    EXPECT_EQ(exitStatus(spawn({"--list-enrollment-tokens"})), 0);
    EXPECT_EQ(exitStatus(spawn({"--show-token="})), 1);
    EXPECT_EQ(exitStatus(spawn({"--address", "x"})), 1);
    EXPECT_EQ(exitStatus(spawn({"--list-enrollment-tokens", "--show-token"})), 1);
}

TEST_F(EnrolldDaemon, WorkerForwardsThroughTheRelayToTheMaster)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const fs::path workerHome = m_root / "worker-home";
    const fs::path workerConfig = m_root / "worker-etc";
    for (const char* dir : {"queue/sockets", "var/run", "logs"})
    {
        fs::create_directories(workerHome / dir);
    }
    fs::create_directories(workerConfig);
    std::ofstream(workerConfig / "kelto-manager.conf")
        << "<kelto_config>" << kIndexer
        << "<cluster><node_type>worker</node_type><key>c98b62a9b6169ac5f67dae55ae4a9088</key></cluster>"
        << "<auth><use_password>no</use_password></auth></kelto_config>";
    run("chown -R kelto-manager:kelto-manager '" + workerHome.string() + "' '" + workerConfig.string() + "'");

    const fs::path relaySocket = workerHome / "queue/sockets/cluster-internal.sock";
    std::atomic<int> relaying {1};
    std::thread relay([&] { meshd_relay_run(relaySocket.c_str(), authSocket().c_str(), &relaying); });
    for (int i = 0; i < 200 && !fs::exists(relaySocket); ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run("chown kelto-manager:kelto-manager '" + relaySocket.string() + "'");

    const pid_t worker = spawnIn(workerHome, workerConfig, {"-f"});
    const fs::path workerSocket = workerHome / "queue/sockets/auth.sock";
    for (int i = 0; i < 400 && !fs::exists(workerSocket); ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    const std::string added = askAt(workerSocket, R"({"function":"add","arguments":{"name":"remote-01","ip":"any"}})");
    EXPECT_NE(added.find(R"("id":"001","name":"remote-01","ip":"any","key":")"), std::string::npos) << added;
    EXPECT_NE(added.find(R"("reenroll_secret":")"), std::string::npos);
    EXPECT_NE(ask(R"({"function":"get","arguments":{"id":"001"}})").find(R"("name":"remote-01")"), std::string::npos);
    EXPECT_NE(askAt(workerSocket, R"({"function":"get","arguments":{"id":"001"}})").find("9015"), std::string::npos);

    // The master goes away: the worker answers that it cannot reach it.
    kill(m_pid, SIGTERM);
    EXPECT_EQ(exitStatus(m_pid), 0);
    m_pid = -1;
    EXPECT_NE(askAt(workerSocket, R"({"function":"add","arguments":{"name":"remote-02","ip":"any"}})").find("9016"),
              std::string::npos);
    kill(worker, SIGTERM);
    EXPECT_EQ(exitStatus(worker), 0);
    relaying = 0;
    relay.join();
}

TEST_F(EnrolldDaemon, KillDuringRemovalsAndTokenUsesLeavesWholeFiles)
{
    const std::string token = "AAAAAAAAAAAAAAAAAAAAAA";
    std::ofstream(m_config / "enrollment_tokens.json")
        << R"({"version":1,"tokens":[{"id":")" << token << R"(","secret":null,"adr":"m","pin":")"
        << std::string(43, 'A')
        << R"(","ca":null,"created":1,"expires":99999999999,"max_uses":0,"uses":0,"revoked":false}]})" << "\n";
    run("chown -R kelto-manager:kelto-manager '" + m_config.string() + "'");
    // A database daemon that takes everything, on the daemon's own socket path.
    auto kdb = std::make_unique<testkit::FakeKeltoDb>(
        (m_home / KDB_LOCAL_SOCK).string(), [](const std::string& query) -> std::optional<std::string> {
            return std::string(query.rfind("global get-agent-info", 0) == 0 ? "ok []" : "ok");
        });
    run("chown kelto-manager:kelto-manager '" + (m_home / "queue/sockets/kdb.sock").string() + "'");
    ASSERT_NO_FATAL_FAILURE(start());
    for (int i = 0; i < 30; ++i)
    {
        ASSERT_NE(ask(R"({"function":"add","arguments":{"name":"a)" + std::to_string(i) + R"(","ip":"any"}})")
                      .find(R"("error":0)"),
                  std::string::npos);
    }
    auto keyLines = [&] {
        const std::string text = readFile(m_config / "client.keys");
        return std::count(text.begin(), text.end(), '\n');
    };
    for (int i = 0; i < 300 && keyLines() < 30; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(keyLines(), 30);
    // A burst of removals and token uses, then the daemon is killed.
    std::vector<std::string> removed;
    for (int i = 1; i <= 15; ++i)
    {
        char id[12]; // room for any int
        snprintf(id, sizeof(id), "%03d", i);
        if (ask(std::string(R"({"function":"remove","arguments":{"id":")") + id + R"("}})").find(R"("error":0)") !=
            std::string::npos)
        {
            removed.emplace_back(id);
        }
        ask(R"({"function":"add","arguments":{"name":"t)" + std::to_string(i) + R"(","ip":"any","token_id":")" +
            token + R"("}})");
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    EXPECT_EQ(removed.size(), 15u);

    // Every file reads whole.
    const std::string keys = readFile(m_config / "client.keys");
    std::istringstream lines(keys);
    for (std::string line; std::getline(lines, line);)
    {
        EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 3) << line;
    }
    const std::string purges = readFile(m_home / "queue/enrolld/pending-purges");
    std::istringstream purgeLines(purges);
    for (std::string line; std::getline(purgeLines, line);)
    {
        const std::string word = line.substr(0, line.find(' '));
        EXPECT_TRUE(word == "last_update" || word == "last_id" || word == "last_seq" || word == "purge") << line;
    }
    std::ifstream tokens(m_config / "enrollment_tokens.json");
    std::string tokenText((std::istreambuf_iterator<char>(tokens)), std::istreambuf_iterator<char>());
    EXPECT_EQ(tokenText.rfind(R"({"version":1,"tokens":[)", 0), 0u);
    EXPECT_EQ(tokenText.substr(tokenText.size() - 3), "]}\n");
    // Each answered removal either still has its agent in client.keys or owes its deletion.
    for (const auto& id : removed)
    {
        const bool listed = ("\n" + keys).find("\n" + id + " a") != std::string::npos;
        const bool owed = purges.find("purge " + id + " ") != std::string::npos;
        EXPECT_TRUE(listed || owed) << id << "\n" << keys << purges;
    }
    // The next start loads all of it.
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_NE(ask(R"({"function":"token_list"})").find(token), std::string::npos);
    kill(m_pid, SIGTERM);
    EXPECT_EQ(exitStatus(m_pid), 0);
    m_pid = -1;
    EXPECT_EQ(log().find("malformed"), std::string::npos) << log();
    kdb.reset();
}

TEST_F(EnrolldDaemon, TokenMintedListedAndShownFromTheCommandLine)
{
    ASSERT_NO_FATAL_FAILURE(start());
    auto [created, token] = cli({"--create-enrollment-token", "--address", "manager.example", "--max-uses", "2",
                                 "--description", "rack 4"});
    ASSERT_EQ(created, 0) << log();
    while (!token.empty() && token.back() == '\n')
    {
        token.pop_back();
    }
    const std::string showOption = "--show-token=" + token;
    auto [shown, description] = cli({showOption.c_str()});
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(description.rfind("ver: 1\nadr: manager.example\npin: ", 0), 0u) << description;
    EXPECT_NE(description.find("credential: present"), std::string::npos);
    const std::string pin = run_output("openssl x509 -in '" + (m_config / "certs/root-ca.pem").string() +
                                       "' -pubkey -noout | openssl pkey -pubin -outform DER | sha256sum");
    EXPECT_NE(description.find("pin: " + pin.substr(0, 64)), std::string::npos);

    auto [listed, table] = cli({"--list-enrollment-tokens"});
    EXPECT_EQ(listed, 0);
    EXPECT_NE(table.find("0/2"), std::string::npos) << table;
    EXPECT_NE(table.find("rack 4"), std::string::npos);
    // The listener certificate does not name this host.
    EXPECT_EQ(cli({"--create-enrollment-token", "--address", "other.example"}).first, 1);
    EXPECT_NE(log().find("Enrollment token refused: address not in certificate SAN (address 'other.example')."),
              std::string::npos);
}

// Six clients enroll on the legacy port and on auth.sock while the daemon is
// killed: after the restart every agent that was answered is in client.keys
// and in the database daemon, and no id goes to a second agent.
TEST_F(EnrolldDaemon, KillInAStreamOfEnrollmentsKeepsEveryAnsweredAgent)
{
    ASSERT_TRUE(systemtest::enterPrivateNetwork());
    // Clients write to connections that the kill closes.
    signal(SIGPIPE, SIG_IGN);
    fs::create_directories(m_home / "queue/db");
    run("chown -R kelto-manager:kelto-manager '" + m_home.string() + "'");
    const fs::path kdbSocket = m_home / "queue/sockets/kdb.sock";
    struct Reaped
    {
        pid_t pid;
        ~Reaped()
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } database {spawnIn(m_home, m_config, {"-f"}, true, KELTO_DB_PROGRAM)};
    for (int i = 0; i < 400 && !fs::exists(kdbSocket); ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(fs::exists(kdbSocket));
    // The module host would have registered the group directories.
    ASSERT_EQ(askAt(kdbSocket, "global insert-agent-group default"), "ok");
    ASSERT_NO_FATAL_FAILURE(start());

    struct Agent
    {
        std::string name;
        std::string key;
    };
    std::mutex mutex;
    std::map<std::string, Agent> answered;
    std::vector<std::string> reissued;
    auto keep = [&](const std::string& id, const std::string& name, const std::string& key) {
        std::lock_guard lock(mutex);
        if (!answered.emplace(id, Agent {name, key}).second)
        {
            reissued.push_back(id + " " + name);
        }
    };
    auto enrollLegacy = [&](const std::string& name) {
        const std::string reply = enroll("TOVEK A:'" + name + "'\n");
        std::istringstream words(reply.rfind("TOVEK K:'", 0) == 0 ? reply.substr(9) : "");
        std::string id, named, ip, key;
        if (words >> id >> named >> ip >> key && key.size() == 65 && named == name)
        {
            keep(id, name, key.substr(0, 64));
        }
    };
    auto enrollLocal = [&](const std::string& name) {
        const std::string answer = ask(R"({"function":"add","arguments":{"name":")" + name + R"(","ip":"any"}})");
        cJSON* json = cJSON_Parse(answer.c_str());
        const cJSON* data = cJSON_GetObjectItem(json, "data");
        const cJSON* id = cJSON_GetObjectItem(data, "id");
        const cJSON* key = cJSON_GetObjectItem(data, "key");
        if (cJSON_IsNumber(cJSON_GetObjectItem(json, "error")) && cJSON_GetObjectItem(json, "error")->valueint == 0 &&
            cJSON_IsString(id) && cJSON_IsString(key))
        {
            keep(id->valuestring, name, key->valuestring);
        }
        cJSON_Delete(json);
    };
    auto count = [&] {
        std::lock_guard lock(mutex);
        return answered.size();
    };

    std::atomic<bool> stop {false};
    std::vector<std::thread> clients;
    for (int c = 0; c < 6; ++c)
    {
        clients.emplace_back([&, c] {
            for (int n = 0; !stop; ++n)
            {
                const std::string name = (c < 3 ? "tls" : "sock") + std::to_string(c) + "-" + std::to_string(n);
                c < 3 ? enrollLegacy(name) : enrollLocal(name);
            }
        });
    }
    for (int i = 0; i < 800 && count() < 300; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    stop = true;
    for (auto& client : clients)
    {
        client.join();
    }
    ASSERT_GE(answered.size(), 100u);

    ASSERT_NO_FATAL_FAILURE(start());
    // Every answered agent is in client.keys with the key it was given.
    const std::string keys = "\n" + readFile(m_config / "client.keys");
    size_t missing = 0;
    for (const auto& [id, agent] : answered)
    {
        missing += keys.find("\n" + id + " " + agent.name + " any " + agent.key + "\n") == std::string::npos;
    }
    EXPECT_EQ(missing, 0u) << "of " << answered.size() << " answered";
    // And the database daemon holds each of them under its name.
    auto unregistered = [&] {
        size_t absent = 0;
        for (const auto& [id, agent] : answered)
        {
            const std::string info = askAt(kdbSocket, "global get-agent-info " + std::to_string(std::stoi(id)));
            absent += info.find(R"("name":")" + agent.name + R"(")") == std::string::npos;
        }
        return absent;
    };
    for (int i = 0; i < 100 && unregistered() > 0; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(unregistered(), 0u) << "of " << answered.size() << " answered\n" << log();
    // No id went to two agents, before the kill or after the restart.
    enrollLegacy("after-tls");
    enrollLocal("after-sock");
    EXPECT_EQ(reissued, std::vector<std::string> {});
    kill(m_pid, SIGTERM);
    EXPECT_EQ(exitStatus(m_pid), 0);
    m_pid = -1;
}
