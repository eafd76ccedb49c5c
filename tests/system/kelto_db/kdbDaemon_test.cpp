// kelto-manager-db as a process: framing limits, JSON commands, -t, a bad
// option, a clean stop on SIGTERM, durability across kill -9 and a full disk,
// a membership generation that no restart repeats, stalled clients beside
// a normal one, and idle workers that wake only for a request or the stop.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <set>
#include <sqlite3.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <daemon_clients/keltodb_op.h>
#include <tv_net/tv_net.h>

#include "answerDroppingProxy.hpp"
#include "committedCount.hpp"
#include "daemonHome.hpp"
#include "restFigures.hpp"

namespace
{
namespace fs = std::filesystem;

class KdbDaemon : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const auto reason = systemtest::DaemonHome::unavailable(); !reason.empty())
        {
            GTEST_SKIP() << reason;
        }
        fs::copy_file(KELTO_MINIMAL_CONF, m_daemon / "etc/kelto-manager.conf");
        ASSERT_TRUE(m_daemon.chownToDaemonUser());
    }

    // With a configuration directory, it is bound over the fixed one.
    static systemtest::DaemonLaunch launch(std::initializer_list<const char*> options, const fs::path& configDir = {})
    {
        return {KELTO_DB_PROGRAM, {options.begin(), options.end()}, configDir};
    }
    int run(std::initializer_list<const char*> options, const fs::path& configDir = {}) const
    {
        return m_daemon.run(launch(options, configDir));
    }

    void start()
    {
        const std::string config = (m_home / "etc/kelto-manager.conf").string();
        m_daemon.start(launch({"-f", "-c", config.c_str()}));
        ASSERT_TRUE(m_daemon.waitForPath("queue/sockets/kdb.sock"));
    }

    fs::path socketPath() const { return m_home / "queue/sockets/kdb.sock"; }

    int connectDb() const
    {
        const int sock = TV_ConnectUnixDomain(socketPath().c_str(), SOCK_STREAM, 65536);
        TV_SetRecvTimeout(sock, 5, 0);
        return sock;
    }

    // One request and its answer within the time; "<no answer>" when none came by then.
    static std::string ask(int sock, const std::string& request,
                           std::chrono::seconds answerWithin = std::chrono::seconds(5))
    {
        if (TV_SendSecureTCP(sock, static_cast<uint32_t>(request.size()), request.data()) < 0)
        {
            return "<send failed>";
        }
        TV_SetRecvTimeout(sock, answerWithin.count(), 0);
        static char buffer[65537];
        const int length = TV_RecvSecureTCP(sock, buffer, 65536);
        if (length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            return "<no answer>";
        }
        return length <= 0 ? "<closed>" : std::string(buffer, static_cast<size_t>(length));
    }

    static std::string insertRequest(int id, size_t keyLength = 64)
    {
        return "global insert-agent {\"id\":" + std::to_string(id) + ",\"name\":\"n" + std::to_string(id)
               + "\",\"date_add\":1,\"internal_key\":\"" + std::string(keyLength, 'k') + "\"}";
    }

    // One request on kdb-http.sock; the whole answer.
    std::string askHttp(const std::string& request) const
    {
        const int sock = TV_ConnectUnixDomain((m_home / "queue/sockets/kdb-http.sock").c_str(), SOCK_STREAM, 65536);
        if (sock < 0)
        {
            return "<connect failed>";
        }
        TV_SetRecvTimeout(sock, 5, 0);
        if (write(sock, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
        {
            close(sock);
            return "<send failed>";
        }
        std::string answer;
        char buffer[4096];
        ssize_t got;
        while ((got = read(sock, buffer, sizeof(buffer))) > 0)
        {
            answer.append(buffer, static_cast<size_t>(got));
        }
        close(sock);
        return answer;
    }

    int storedCount(const std::string& sql) const { return committedCount((m_home / "queue/db/global.db").string(), sql); }

    // The daemons' client library asking through a relay: from a directory whose kdb.sock
    // is the relay's, as a daemon in its home finds the real one.
    std::string askThrough(const fs::path& relayHome, const std::string& request)
    {
        const auto before = fs::current_path();
        fs::current_path(relayHome);
        std::vector<char> answer(65536, '\0');
        int sock = -1;
        const int result = kdbc_query_ex(&sock, request.c_str(), answer.data(), answer.size());
        kdbc_close(&sock);
        fs::current_path(before);
        return result == 0 ? answer.data() : "<failed " + std::to_string(result) + ">";
    }

    systemtest::DaemonHome m_daemon {"kdb-daemon", {"queue/sockets", "queue/db", "var/run", "logs", "etc", "bin"}};
    const fs::path& m_home {m_daemon.path()};
};

// The test process and the daemons it starts get their own mount and network
// namespaces, and a small file system over the home's database directory.
class SmallDatabaseDisk
{
public:
    explicit SmallDatabaseDisk(const fs::path& directory)
        : m_directory(directory)
    {
        m_error = unshare(CLONE_NEWNS | CLONE_NEWNET) != 0                                     ? "unshare"
                  : mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0            ? "private mounts"
                  : mount("tmpfs", directory.c_str(), "tmpfs", 0, "size=1m,mode=0750") != 0 ? "tmpfs"
                                                                                                : "";
        if (m_error.empty() && chown(directory.c_str(), getpwnam("kelto-manager")->pw_uid, 0) != 0)
        {
            m_error = "chown";
        }
    }
    ~SmallDatabaseDisk() { umount2(m_directory.c_str(), MNT_DETACH); }
    const std::string& error() const { return m_error; }

    // Takes every free block.
    void fill() const
    {
        const int fd = open((m_directory / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
        const std::string block(4096, 'f');
        while (write(fd, block.data(), block.size()) > 0)
        {
        }
        close(fd);
    }
    void free() const { fs::remove(m_directory / "filler"); }

private:
    fs::path m_directory;
    std::string m_error;
};

TEST_F(KdbDaemon, TestOptionAndBadOption)
{
    // The full check also wants the certificates the configuration names, which a test home lacks.
    EXPECT_EQ(run({"-z"}), 1);
    std::ofstream(m_home / "etc/broken.conf") << "<kelto_config><nonsense/></kelto_config>";
    const std::string broken = (m_home / "etc/broken.conf").string();
    EXPECT_EQ(run({"-t", "-c", broken.c_str()}), 1);
    EXPECT_EQ(run({"-f", "-c", broken.c_str()}), 1);
    EXPECT_FALSE(fs::exists(socketPath()));
}

TEST_F(KdbDaemon, AnInternalOptionOutOfItsBoundsStopsTheStart)
{
    const fs::path configDir = m_home / "config";
    fs::create_directories(configDir);
    fs::copy_file(KELTO_MINIMAL_CONF, configDir / "kelto-manager.conf");
    const std::string config = (configDir / "kelto-manager.conf").string();
    std::ofstream(configDir / "kelto-manager-internal-options.conf") << "kelto_db.worker_pool_size=33\n";
    EXPECT_EQ(run({"-f", "-c", config.c_str()}, configDir), 1);
    const std::string text = m_daemon.errors();
    EXPECT_NE(text.find("(2302): Invalid definition for kelto_db.worker_pool_size: '33'."), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(socketPath()));

    // The bound itself is accepted.
    std::ofstream(configDir / "kelto-manager-internal-options.conf") << "kelto_db.worker_pool_size=32\n";
    m_daemon.start(launch({"-f", "-c", config.c_str()}, configDir));
    EXPECT_TRUE(m_daemon.waitForPath("queue/sockets/kdb.sock"));
}

TEST_F(KdbDaemon, FramingLimitsAndJsonCommands)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const int sock = connectDb();
    ASSERT_GE(sock, 0);
    EXPECT_EQ(ask(sock, "{"), "{\"error\":1,\"message\":\"Invalid JSON input\",\"data\":{}}");
    EXPECT_EQ(ask(sock, "{\"command\":\"getconfig\",\"parameters\":{\"section\":\"remote\"}}"),
              "{\"error\":6,\"message\":\"Unrecognized or not configured section\",\"data\":{}}");
    EXPECT_EQ(ask(sock, "global get-agent-info 1\n"), "ok []\n");
    EXPECT_EQ(ask(sock, std::string("global get-agent-info 1") + '\0'), "ok []");
    std::string largest = "global sql SELECT length('" + std::string(65536 - 33, 'a') + "') AS n";
    ASSERT_EQ(largest.size(), 65536u);
    EXPECT_EQ(ask(sock, largest), "ok [{\"n\":65503}]");
    EXPECT_EQ(ask(sock, largest + "x"), "<closed>");
    close(sock);

    const int other = connectDb();
    EXPECT_EQ(ask(other, "{\"command\":\"getstats\"}").rfind("{\"error\":0,\"message\":\"ok\",\"data\":{\"uptime\":", 0),
              0u);
    close(other);
}

// Idle, the workers and the main thread wait for a request or the stop with no timer:
// none of them wakes while nothing comes, a request still wakes a worker, and the stop
// still ends the daemon at once.
TEST_F(KdbDaemon, IdleWorkersWakeOnlyForARequestOrTheStop)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const int sock = connectDb();
    EXPECT_EQ(ask(sock, "global get-agent-info 1"), "ok []");
    const auto before = verdictd::bench::threadScheds(m_daemon.pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto after = verdictd::bench::threadScheds(m_daemon.pid());
    size_t quiet = 0;
    for (const auto& [id, thread] : after)
    {
        const auto earlier = before.find(id);
        quiet += earlier != before.end() && earlier->second.switches == thread.switches ? 1 : 0;
    }
    EXPECT_GE(quiet, 9u) << "of " << after.size() << " threads; the 8 workers and main wait without a timer";
    EXPECT_EQ(ask(sock, "global get-agent-info 1"), "ok []");

    ::kill(m_daemon.pid(), SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    siginfo_t ended {};
    while (std::chrono::steady_clock::now() < deadline
           && (waitid(P_PID, static_cast<id_t>(m_daemon.pid()), &ended, WEXITED | WNOHANG | WNOWAIT) != 0
               || ended.si_pid == 0))
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(ended.si_pid, 0) << "the idle daemon did not end within 3 s of SIGTERM";
    const int status = ended.si_pid != 0 ? m_daemon.stop(SIGTERM) : m_daemon.stop(SIGKILL);
    EXPECT_EQ(status, 0);
    close(sock);
}

TEST_F(KdbDaemon, ServesTheHttpApi)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const fs::path http = m_home / "queue/sockets/kdb-http.sock";
    m_daemon.waitForPath("queue/sockets/kdb-http.sock");
    const std::string answer = askHttp("GET /v1/status HTTP/1.1\r\nHost: kdb\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_NE(answer.find("{\"status\":\"ok\",\"module\":\"kelto-db\",\"global\":{\"available\":true}}"),
              std::string::npos)
        << answer;
}

TEST_F(KdbDaemon, AnAnsweredAgentsSyncSurvivesAKill)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(m_daemon.waitForPath("queue/sockets/kdb-http.sock"));
    const int sock = connectDb();
    std::string body = "{\"syncreq_keepalive\":[";
    for (int id = 1; id <= 300; ++id)
    {
        ASSERT_EQ(ask(sock, insertRequest(id)), "ok");
        body += (id > 1 ? ",{\"id\":" : "{\"id\":") + std::to_string(id) + ",\"version\":\"v9\"}";
    }
    body += "]}";
    close(sock);
    const std::string answer = askHttp("POST /v1/agents/sync HTTP/1.1\r\nHost: kdb\r\nConnection: close\r\n"
                                       "Content-Type: application/json\r\nContent-Length: "
                                       + std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    m_daemon.stop(SIGKILL);
    EXPECT_EQ(storedCount("SELECT count(*) FROM agent WHERE version='v9' AND connection_status='active'"), 300);
}

TEST_F(KdbDaemon, SigtermCommitsAndCleansUp)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const int sock = connectDb();
    EXPECT_EQ(ask(sock, "global insert-agent {\"id\":1,\"name\":\"a1\",\"date_add\":1}"), "ok");
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0);
    close(sock);
    EXPECT_FALSE(fs::exists(socketPath()));
    EXPECT_TRUE(fs::is_empty(m_home / "var/run"));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((m_home / "queue/db/global.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM agent WHERE id = 1", -1, &stmt, nullptr);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

TEST_F(KdbDaemon, KillAfterCommitLosesNothing)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const int sock = connectDb();
    for (int id = 1; id <= 50; ++id)
    {
        ASSERT_EQ(ask(sock, "global insert-agent {\"id\":" + std::to_string(id) + ",\"name\":\"a\",\"date_add\":1}"),
                  "ok");
    }
    EXPECT_EQ(ask(sock, "global commit"), "ok ");
    EXPECT_EQ(ask(sock, "global insert-agent {\"id\":99,\"name\":\"late\",\"date_add\":1}"), "ok");
    m_daemon.stop(SIGKILL);
    close(sock);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((m_home / "queue/db/global.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "ok");
    sqlite3_finalize(stmt);
    sqlite3_prepare_v2(db, "SELECT count(*) FROM agent WHERE id <= 50", -1, &stmt, nullptr);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(stmt, 0), 50);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}
// Portal daemons keep agents' groups while the generation stays where they read it, across
// restarts of this daemon too: a restarted daemon must not answer a value of an earlier run.
TEST_F(KdbDaemon, MembershipGenerationNeverRepeatsAcrossARestart)
{
    auto generation = [](int sock)
    {
        const std::string answer = ask(sock, "global get-membership-generation");
        EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
        return answer.size() > 3 ? std::stoull(answer.substr(3)) : 0ULL;
    };
    std::set<unsigned long long> seen;
    for (int run = 0; run < 3; ++run)
    {
        fs::remove(socketPath()); // a killed daemon leaves it
        ASSERT_NO_FATAL_FAILURE(start());
        const int sock = connectDb();
        const auto first = generation(sock);
        EXPECT_EQ(seen.count(first), 0u) << "run " << run;
        seen.insert(first);
        for (int group = 0; group < 20; ++group)
        {
            ASSERT_EQ(ask(sock, "global insert-agent-group g" + std::to_string(run) + "-" + std::to_string(group)),
                      "ok");
            const auto moved = generation(sock);
            EXPECT_EQ(seen.count(moved), 0u) << "run " << run;
            seen.insert(moved);
        }
        close(sock);
        m_daemon.stop(run == 0 ? SIGKILL : SIGTERM);
    }
}

TEST_F(KdbDaemon, EveryAnsweredInsertSurvivesAKill)
{
    ASSERT_NO_FATAL_FAILURE(start());
    std::mutex mutex;
    std::set<int> answered;
    std::atomic<bool> killed {false};
    std::vector<std::thread> clients;
    for (int client = 0; client < 4; ++client)
    {
        clients.emplace_back([&, client] {
            const int sock = connectDb();
            for (int id = client * 100000 + 1; !killed; ++id)
            {
                if (ask(sock, insertRequest(id)) != "ok")
                {
                    break;
                }
                std::lock_guard lock(mutex);
                answered.insert(id);
            }
            close(sock);
        });
    }
    ASSERT_TRUE(systemtest::DaemonHome::waitUntil([&] {
        std::lock_guard lock(mutex);
        return answered.size() >= 2000;
    }));
    m_daemon.stop(SIGKILL);
    killed = true;
    for (auto& client : clients)
    {
        client.join();
    }
    std::string missing;
    for (const int id : answered)
    {
        if (storedCount("SELECT count(*) FROM agent WHERE id=" + std::to_string(id)) != 1)
        {
            missing += " " + std::to_string(id);
        }
    }
    EXPECT_EQ(missing, "") << answered.size() << " answered";
    EXPECT_EQ(storedCount("SELECT count(*) FROM pragma_integrity_check WHERE integrity_check='ok'"), 1);
}

TEST_F(KdbDaemon, AFullDiskAnswersErrKeepsWhatWasAnsweredAndRecoversWithoutARestart)
{
    const SmallDatabaseDisk disk(m_home / "queue/db");
    ASSERT_EQ(disk.error(), "") << std::strerror(errno);
    // The backup made at start commits the open transaction: done before the disk fills.
    fs::create_directories(m_home / "backup/db");
    ASSERT_TRUE(m_daemon.chownToDaemonUser());
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(systemtest::DaemonHome::waitUntil([&] { return !fs::is_empty(m_home / "backup/db"); }))
        << m_daemon.errors();
    const int sock = connectDb();
    std::vector<int> kept;
    for (int id = 1; id <= 20; ++id)
    {
        ASSERT_EQ(ask(sock, insertRequest(id)), "ok");
        kept.push_back(id);
    }
    disk.fill();

    // Keep-alives wait in the open transaction; the insert behind them needs room.
    const std::string keepalive = ",\"connection_status\":\"active\",\"sync_status\":\"synced\"}";
    int refused = 0;
    std::string answer;
    for (int id = 1000; id < 1200 && refused == 0; ++id)
    {
        for (int agent = 1; agent <= 5; ++agent)
        {
            ASSERT_EQ(ask(sock, "global update-keepalive {\"id\":" + std::to_string(agent) + keepalive), "ok");
        }
        answer = ask(sock, insertRequest(id, 3000));
        if (answer == "ok")
        {
            kept.push_back(id);
        }
        else
        {
            refused = id;
        }
    }
    ASSERT_NE(refused, 0) << "the disk never filled";
    EXPECT_EQ(answer, "err Cannot execute Global database query; database or disk is full");
    EXPECT_TRUE(m_daemon.waitForErrors("SQLite rolled the open transaction back after an error (database or disk is "
                                       "full): 5 acknowledged statements were lost."))
        << m_daemon.errors();

    // Every further write is refused too; the log says so once, with the count, not per write.
    for (int retry = 0; retry < 10; ++retry)
    {
        EXPECT_EQ(ask(sock, insertRequest(refused, 3000)), answer);
    }
    const auto lines = [&](const std::string& text) {
        const std::string log = m_daemon.errors();
        int found = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        {
            ++found;
        }
        return found;
    };
    EXPECT_EQ(lines("ERROR: The disk is full: "), 1) << m_daemon.errors();
    EXPECT_EQ(lines("database write(s) refused so far."), 1) << m_daemon.errors();
    EXPECT_EQ(lines("Database writes are kept again"), 0);

    // Room again: the same handle commits, and the refused agent is taken on a retry.
    disk.free();
    EXPECT_EQ(ask(sock, "global update-keepalive {\"id\":1" + keepalive), "ok");
    EXPECT_EQ(ask(sock, "global commit"), "ok ");
    EXPECT_EQ(lines("Database writes are kept again, after "), 1) << m_daemon.errors();
    ASSERT_EQ(ask(sock, insertRequest(refused, 3000)), "ok");
    kept.push_back(refused);
    m_daemon.stop(SIGKILL);
    close(sock);
    for (const int id : kept)
    {
        EXPECT_EQ(storedCount("SELECT count(*) FROM agent WHERE id=" + std::to_string(id)), 1) << id;
    }
    EXPECT_EQ(storedCount("SELECT count(*) FROM agent"), static_cast<int>(kept.size()));
    EXPECT_EQ(storedCount("SELECT count(*) FROM agent WHERE id=1 AND connection_status='active'"), 1);
}

TEST_F(KdbDaemon, StalledClientsDoNotDelayANormalRequest)
{
    ASSERT_NO_FATAL_FAILURE(start());
    {
        const int sock = connectDb();
        ASSERT_EQ(ask(sock, insertRequest(1)), "ok");
        close(sock);
    }
    // More stalled requests than workers: a header promising bytes that never come, or part of them.
    std::vector<int> stalled;
    for (int client = 0; client < 40; ++client)
    {
        const int sock = connectDb();
        const std::string request = "global get-agent-info 1";
        const uint32_t length = static_cast<uint32_t>(request.size() + 100);
        std::string bytes(reinterpret_cast<const char*>(&length), 4);
        bytes += client % 2 == 0 ? "" : request;
        ASSERT_EQ(send(sock, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        stalled.push_back(sock);
    }
    // And one that sends its request a byte at a time, slower than any deadline allows.
    std::atomic<bool> done {false};
    std::atomic<bool> slowCutOff {false};
    std::thread slow([&] {
        const int sock = connectDb();
        const uint32_t length = 400;
        std::string bytes = std::string(reinterpret_cast<const char*>(&length), 4) + std::string(400, ' ');
        for (size_t sent = 0; sent < bytes.size() && !done; ++sent)
        {
            if (send(sock, &bytes[sent], 1, MSG_NOSIGNAL) != 1)
            {
                slowCutOff = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        close(sock);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    for (int round = 0; round < 5; ++round)
    {
        const auto begin = std::chrono::steady_clock::now();
        const int sock = connectDb();
        EXPECT_EQ(ask(sock, "global get-agent-info 1").rfind("ok [{\"id\":1,", 0), 0u);
        close(sock);
        const auto waited = std::chrono::steady_clock::now() - begin;
        EXPECT_LT(waited, std::chrono::seconds(1)) << std::chrono::duration<double>(waited).count() << " s";
    }

    // Past the deadline for a whole request the stalled connections are closed.
    const auto closed = [](int sock) {
        char byte;
        return recv(sock, &byte, 1, MSG_DONTWAIT) == 0;
    };
    EXPECT_TRUE(systemtest::DaemonHome::waitUntil([&] {
        for (const int sock : stalled)
        {
            if (!closed(sock))
            {
                return false;
            }
        }
        return true;
    }));
    EXPECT_TRUE(systemtest::DaemonHome::waitUntil([&] { return slowCutOff.load(); }));
    done = true;
    slow.join();
    for (const int sock : stalled)
    {
        close(sock);
    }
}
TEST_F(KdbDaemon, AClientSlowToTakeItsAnswerHoldsNobodyUp)
{
    ASSERT_NO_FATAL_FAILURE(start());
    {
        const int sock = connectDb();
        ASSERT_EQ(ask(sock, "global sql WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x < 3000) "
                            "INSERT INTO agent (id, name, date_add) SELECT x, 'a' || x, 1 FROM n"),
                  "ok []");
        close(sock);
    }
    // This client takes the streamed listing a row at a time, slower than the whole of it could be sent.
    const int slow = connectDb();
    const std::string request = "global get-all-agents context";
    ASSERT_EQ(TV_SendSecureTCP(slow, static_cast<uint32_t>(request.size()), request.data()), 0);
    std::atomic<bool> answered {false};
    int messages = 0;
    int length = 0;
    std::thread reader([&] {
        static char buffer[65537];
        while ((length = TV_RecvSecureTCP(slow, buffer, 65536)) > 0)
        {
            ++messages;
            if (std::string(buffer, 4) != "due ")
            {
                break;
            }
            if (!answered)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const auto begin = std::chrono::steady_clock::now();
    const int sock = connectDb();
    EXPECT_EQ(ask(sock, "global get-agent-info 1").rfind("ok [{\"id\":1,", 0), 0u);
    close(sock);
    const auto waited = std::chrono::steady_clock::now() - begin;
    answered = true;
    EXPECT_LT(waited, std::chrono::milliseconds(1500)) << std::chrono::duration<double>(waited).count() << " s";

    // It reads, so it keeps its connection: every row, then the final answer.
    reader.join();
    EXPECT_GT(length, 0);
    EXPECT_EQ(messages, 3001);
    close(slow);
}

// A listing of many agents to a reader that takes its time gets every row; one that stops reading is cut off
// and frees its worker, and neither holds a third client up.
TEST_F(KdbDaemon, ASlowReaderGetsAWholeLongListingAndAStalledOneIsCutOff)
{
    ASSERT_NO_FATAL_FAILURE(start());
    constexpr int agents = 50000;
    {
        const int sock = connectDb();
        ASSERT_EQ(ask(sock, "global sql WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x < "
                                + std::to_string(agents) + ") INSERT INTO agent (id, name, date_add) SELECT x, 'agent-' || x, 1 FROM n"),
                  "ok []");
        close(sock);
    }
    const std::string request = "global get-all-agents context";
    const int stalled = connectDb();
    ASSERT_EQ(TV_SendSecureTCP(stalled, static_cast<uint32_t>(request.size()), request.data()), 0);
    const int slow = connectDb();
    ASSERT_EQ(TV_SendSecureTCP(slow, static_cast<uint32_t>(request.size()), request.data()), 0);
    std::set<int> ids;
    std::string last;
    std::thread reader([&] {
        static char buffer[65537];
        int length = 0;
        for (int messages = 1; (length = TV_RecvSecureTCP(slow, buffer, 65536)) > 0; ++messages)
        {
            const std::string message(buffer, static_cast<size_t>(length));
            if (message.rfind("due ", 0) != 0)
            {
                last = message;
                break;
            }
            const auto at = message.find("\"id\":");
            if (at != std::string::npos)
            {
                ids.insert(std::atoi(message.c_str() + at + 5));
            }
            // About three seconds for the whole listing, where one second once cut it.
            if (messages % 25 == 0)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    const auto begin = std::chrono::steady_clock::now();
    const int sock = connectDb();
    EXPECT_EQ(ask(sock, "global get-agent-info 1").rfind("ok [{\"id\":1,", 0), 0u);
    close(sock);
    const auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_LT(waited, std::chrono::milliseconds(1500)) << std::chrono::duration<double>(waited).count() << " s";

    reader.join();
    EXPECT_EQ(last, "ok []");
    EXPECT_EQ(ids.size(), static_cast<size_t>(agents));
    EXPECT_EQ(*ids.begin(), 1);
    EXPECT_EQ(*ids.rbegin(), agents);
    close(slow);
    // The one that never read: once its worker gave up, what fitted in its socket, then the end of the connection.
    EXPECT_TRUE(m_daemon.waitForErrors("Connection timed out")) << m_daemon.errors();
    static char buffer[65537];
    int messages = 0;
    while (TV_RecvSecureTCP(stalled, buffer, 65536) > 0)
    {
        ++messages;
    }
    EXPECT_LT(messages, agents);
    close(stalled);
}

// Far more idle clients than the daemon has descriptors for: the oldest give way, a newcomer
// is answered, and the log holds no flood of failed accepts.
TEST_F(KdbDaemon, IdleConnectionsPastTheDescriptorLimitGiveWayToANewClient)
{
    struct rlimit limit {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    const size_t clients = std::min<rlim_t>(20000, limit.rlim_max - 300);
    ASSERT_GT(clients, 2048u) << "descriptor limit too low";
    const std::string config = (m_home / "etc/kelto-manager.conf").string();
    m_daemon.start({"/usr/bin/prlimit", {"--nofile=1024:1024", "--", KELTO_DB_PROGRAM, "-f", "-c", config}});
    ASSERT_TRUE(m_daemon.waitForPath("queue/sockets/kdb.sock"));

    // A full backlog refuses at once instead of blocking the test.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, socketPath().c_str(), sizeof(address.sun_path) - 1);
    const auto connectNow = [&] {
        const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
        {
            return sock;
        }
        close(sock);
        return -1;
    };
    const auto connectWithin = [&](std::chrono::seconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        int sock = -1;
        while ((sock = connectNow()) < 0 && std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return sock;
    };
    std::vector<int> idle;
    for (int sock; idle.size() < clients && (sock = connectWithin(std::chrono::seconds(5))) >= 0;)
    {
        idle.push_back(sock);
    }
    EXPECT_EQ(idle.size(), clients);

    const int sock = connectWithin(std::chrono::seconds(5));
    ASSERT_GE(sock, 0);
    fcntl(sock, F_SETFL, 0);
    TV_SetRecvTimeout(sock, 5, 0);
    EXPECT_EQ(ask(sock, "{\"command\":\"getconfig\",\"parameters\":{\"section\":\"kdb\"}}").rfind("{\"error\":0", 0),
              0u);
    close(sock);
    // The first connected gave way.
    EXPECT_TRUE(systemtest::DaemonHome::waitUntil([&] {
        char byte;
        return recv(idle.front(), &byte, 1, MSG_DONTWAIT) == 0;
    }));
    for (const int each : idle)
    {
        close(each);
    }
    EXPECT_LT(fs::file_size(m_daemon.errorsPath()), 16384u) << m_daemon.errors().substr(0, 2000);
}

TEST_F(KdbDaemon, AnIdleConnectionIsClosedAfterTheIdleLimitAndABusyOneIsNot)
{
    const fs::path configDir = m_home / "config";
    fs::create_directories(configDir);
    fs::copy_file(KELTO_MINIMAL_CONF, configDir / "kelto-manager.conf");
    std::ofstream(configDir / "kelto-manager-internal-options.conf") << "kelto_db.idle_timeout=1\n";
    const std::string config = (configDir / "kelto-manager.conf").string();
    m_daemon.start(launch({"-f", "-c", config.c_str()}, configDir));
    ASSERT_TRUE(m_daemon.waitForPath("queue/sockets/kdb.sock"));
    const int idle = connectDb();
    const int busy = connectDb();
    const auto closed = [](int sock) {
        char byte;
        return recv(sock, &byte, 1, MSG_DONTWAIT) == 0;
    };
    for (int round = 0; round < 8 && !closed(idle); ++round)
    {
        EXPECT_EQ(ask(busy, "global get-agent-info 1"), "ok []");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_TRUE(closed(idle));
    EXPECT_EQ(ask(busy, "global get-agent-info 1"), "ok []");
    close(idle);
    close(busy);
}
// kelto-manager-db killed while it makes global.db at its first start, at
// moments spread over the creation: the file is then absent or whole, and the
// next start serves agents and groups.
TEST_F(KdbDaemon, AKillDuringTheFirstCreationLeavesNoPartialDatabase)
{
    const fs::path db = m_home / "queue/db/global.db";
    const auto schemaWhole = [&] {
        return storedCount("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                           "('agent', 'group', 'belongs', 'metadata')") == 4
               && storedCount("PRAGMA user_version") == 1;
    };
    constexpr int kRounds = 30;
    int partial = 0;
    for (int round = 0; round < kRounds; ++round)
    {
        for (const auto& entry : fs::directory_iterator(m_home / "queue/db"))
        {
            fs::remove(entry.path());
        }
        ASSERT_NO_FATAL_FAILURE(start());
        // The requests that open the database, then the kill somewhere in its making.
        const int sock = connectDb();
        TV_SendSecureTCP(sock, 34, "global insert-agent-group default");
        std::this_thread::sleep_for(std::chrono::microseconds(round * 1500));
        m_daemon.stop(SIGKILL);
        close(sock);
        // A socket left by a killed daemon does not mean the next one listens.
        fs::remove(socketPath());
        if (fs::exists(db) && !schemaWhole())
        {
            ++partial;
        }
        ASSERT_NO_FATAL_FAILURE(start());
        const int again = connectDb();
        // The first request opens the database, creating it when the kill came first: a busy disk can hold its
        // syncs for many seconds.
        EXPECT_EQ(ask(again, "global insert-agent-group g" + std::to_string(round), std::chrono::seconds(60)), "ok")
            << "round " << round;
        EXPECT_EQ(ask(again, insertRequest(round + 1)), "ok") << "round " << round;
        close(again);
        m_daemon.stop(SIGKILL);
        fs::remove(socketPath());
        EXPECT_TRUE(schemaWhole()) << "round " << round;
        // Nor a second name of the database, which a kill after its linking leaves.
        EXPECT_FALSE(fs::exists(db.string() + ".new")) << "round " << round;
    }
    EXPECT_EQ(partial, 0) << "of " << kRounds << " kills";
}
// What an earlier version left when it was killed making global.db in place:
// an empty file, or the version set and the tables before `group` only. The
// next start completes the schema and keeps what the file held.
TEST_F(KdbDaemon, ADatabaseLeftWithoutItsWholeSchemaIsCompletedAtStart)
{
    const fs::path db = m_home / "queue/db/global.db";
    for (const bool empty : {true, false})
    {
        if (empty)
        {
            std::ofstream {db};
        }
        else
        {
            // A whole file made by the daemon, then cut back to its first table.
            fs::remove(db);
            ASSERT_NO_FATAL_FAILURE(start());
            const int sock = connectDb();
            EXPECT_EQ(ask(sock, insertRequest(7)), "ok");
            EXPECT_EQ(ask(sock, "global commit"), "ok ");
            close(sock);
            m_daemon.stop(SIGTERM);
            sqlite3* handle = nullptr;
            ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(handle, "DROP TABLE belongs; DROP TABLE `group`; DROP TABLE metadata;", nullptr,
                                   nullptr, nullptr),
                      SQLITE_OK);
            sqlite3_close(handle);
        }
        ASSERT_TRUE(m_daemon.chownToDaemonUser());
        fs::remove(socketPath());
        ASSERT_NO_FATAL_FAILURE(start());
        const int sock = connectDb();
        EXPECT_EQ(ask(sock, "global insert-agent-group default"), "ok") << empty << m_daemon.errors();
        EXPECT_EQ(ask(sock, "global commit"), "ok ");
        close(sock);
        m_daemon.stop(SIGTERM);
        EXPECT_EQ(storedCount("SELECT count(*) FROM `group` WHERE name = 'default'"), 1) << empty;
        EXPECT_EQ(storedCount("SELECT count(*) FROM agent WHERE id = 7"), empty ? 0 : 1);
    }
}

// A quiet manager: the daemon closes the idle connection of a client that asks once in a while, and the client
// reconnects for its next question without an error line, cycle after cycle.
TEST_F(KdbDaemon, AClientWhoseIdleConnectionWasClosedReconnectsQuietly)
{
    const fs::path configDir = m_home / "config";
    fs::create_directories(configDir);
    fs::copy_file(KELTO_MINIMAL_CONF, configDir / "kelto-manager.conf");
    std::ofstream(configDir / "kelto-manager-internal-options.conf") << "kelto_db.idle_timeout=2\n";
    // Where its backups go, as an installed home has it.
    fs::create_directories(m_home / "backup/db");
    ASSERT_TRUE(m_daemon.chownToDaemonUser());
    const std::string config = (configDir / "kelto-manager.conf").string();
    m_daemon.start(launch({"-f", "-c", config.c_str()}, configDir));
    ASSERT_TRUE(m_daemon.waitForPath("queue/sockets/kdb.sock"));
    // The client library finds the socket under the current directory, as a daemon in its home does, and logs to
    // the home's log beside the daemon.
    const auto before = fs::current_path();
    fs::current_path(m_home);
    const auto started = fs::file_size(m_home / "logs/kelto-manager.log");
    std::vector<char> answer(65536);
    int sock = -1;
    const auto closedByTheDaemon = [&] {
        char byte;
        return recv(sock, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    };
    for (int cycle = 0; cycle < 4; ++cycle)
    {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        EXPECT_EQ(kdbc_query_ex(&sock, "global get-agent-info 1", answer.data(), answer.size()), 0);
        EXPECT_STREQ(answer.data(), "ok []");
        ASSERT_GE(sock, 0);
        EXPECT_TRUE(systemtest::DaemonHome::waitUntil(closedByTheDaemon));
    }
    kdbc_close(&sock);
    fs::current_path(before);
    std::ifstream in(m_home / "logs/kelto-manager.log");
    in.seekg(static_cast<std::streamoff>(started));
    const std::string log(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(log.find(" ERROR: "), std::string::npos) << log;
    EXPECT_EQ(log.find(" WARNING: "), std::string::npos) << log;
}
// Each changing word once, with the relay losing its first answer: the client sends it
// again, and the change runs once and is answered as it ran the first time.
TEST_F(KdbDaemon, AChangeWhoseAnswerIsLostRunsOnceAndIsAnsweredAsItRan)
{
    fs::create_directories(m_home / "backup/db");
    ASSERT_TRUE(m_daemon.chownToDaemonUser());
    ASSERT_NO_FATAL_FAILURE(start());
    // The backup made at start lands first, and the one asked for below in a later second:
    // backups of one second share their file's name.
    ASSERT_TRUE(systemtest::DaemonHome::waitUntil([&] { return !fs::is_empty(m_home / "backup/db"); }))
        << m_daemon.errors();
    for (const auto second = std::time(nullptr); std::time(nullptr) == second;)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int direct = connectDb();
    ASSERT_EQ(ask(direct, R"(global insert-agent {"id":1,"name":"a1","date_add":1})"), "ok");
    ASSERT_EQ(ask(direct, "global insert-agent-group default"), "ok");
    ASSERT_EQ(ask(direct, "global sql UPDATE agent SET connection_status='active', last_keepalive=1 WHERE id=1"),
              "ok []");
    std::set<std::string> lost;
    systemtest::AnswerDroppingProxy relay(m_home / "relay" / KDB_LOCAL_SOCK, socketPath(), [&](const std::string& text) {
        return lost.insert(text.substr(0, text.find(' ', 7))).second;
    });
    const struct
    {
        const char* request;
        // The answer begins so; and the count the query finds afterwards.
        const char* answer;
        const char* count;
        int counted;
    } cases[] = {
        {R"(global insert-agent {"id":2,"name":"a2","date_add":1,"internal_key":"k2"})", "ok",
         "FROM agent WHERE id=2", 1},
        {"global insert-agent-group g1", "ok", "FROM `group` WHERE name='g1'", 1},
        {R"(global set-agent-groups {"mode":"append","sync_status":"syncreq","data":[{"id":2,"groups":["g1"]}]})", "ok",
         "FROM belongs WHERE id_agent=2", 1},
        {"global sql INSERT INTO metadata (key, value) VALUES ('lost', '1')", "ok []", "FROM metadata WHERE key='lost'",
         1},
        {"global disconnect-agents 0 100 syncreq", "ok [{\"id\":1}]", "FROM agent WHERE connection_status='disconnected'", 1},
        {R"(global update-keepalive {"id":2,"connection_status":"active","sync_status":"syncreq"})", "ok",
         "FROM agent WHERE id=2 AND connection_status='active'", 1},
        {R"(global update-connection-status {"id":2,"connection_status":"pending","sync_status":"syncreq","status_code":0})",
         "ok", "FROM agent WHERE id=2 AND connection_status='pending'", 1},
        {R"(global update-status-code {"id":2,"status_code":3,"sync_status":"syncreq"})", "ok",
         "FROM agent WHERE id=2 AND status_code=3", 1},
        {R"(global update-agent-data {"id":2,"os_name":"x","version":"v2","connection_status":"active","sync_status":"syncreq"})", "ok",
         "FROM agent WHERE id=2 AND os_name='x'", 1},
        {"global sync-agent-info-get", "ok [{\"id\":1", "FROM agent WHERE sync_status='syncreq'", 0},
        {R"(global sync-agent-groups-get {"condition":"sync_status","set_synced":true})", "ok [{\"data\":[{\"id\":2",
         "FROM agent WHERE group_sync_status='syncreq'", 0},
        {R"(global set-agent-credentials {"id":2,"name":"a2","register_ip":"any","internal_key":"k3","reenroll_secret":"s3"})",
         "ok", "FROM agent WHERE id=2 AND internal_key='k3'", 1},
        {"global backup create", "ok [\"backup/db/global.db-backup-", "FROM agent", 2},
        {"global recalculate-agent-group-hashes", "ok", "FROM agent WHERE group_hash IS NOT NULL", 1},
        {"global delete-group g1", "ok", "FROM `group` WHERE name='g1'", 0},
        {"global delete-agent 2", "ok", "FROM agent WHERE id=2", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.request);
        const std::string answer = askThrough(m_home / "relay", c.request);
        EXPECT_EQ(answer.rfind(c.answer, 0), 0U) << answer;
        EXPECT_EQ(ask(direct, std::string("global sql SELECT count(*) AS n ") + c.count),
                  "ok [{\"n\":" + std::to_string(c.counted) + "}]");
    }
    EXPECT_EQ(relay.dropped(), static_cast<int>(std::size(cases)));
    size_t backups = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(m_home / "backup/db"))
    {
        ++backups;
    }
    // The one made at start and the one asked for.
    EXPECT_EQ(backups, 2U);
    close(direct);
}

// A request id stands for its text: the same id with another text runs, and a resend of
// a text under its id is answered from memory and runs once, however many texts share it.
TEST_F(KdbDaemon, ARequestIdStandsForItsText)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const int sock = connectDb();
    ASSERT_EQ(ask(sock, "global insert-agent-group gA"), "ok");
    ASSERT_EQ(ask(sock, "global insert-agent-group gB"), "ok");
    const std::string increment = "global sql UPDATE agent SET status_code=status_code+1 WHERE id=901";
    const std::string groupsOf = "FROM belongs JOIN `group` ON `group`.id=id_group WHERE id_agent=901";
    const struct
    {
        std::string request;
        const char* id;
        const char* answer;
        // The count the query finds afterwards.
        std::string count;
        int counted;
    } steps[] = {
        {R"(global insert-agent {"id":901,"name":"a901","date_add":1})", "aa-1", "ok", "FROM agent WHERE id=901", 1},
        {R"(global insert-agent {"id":902,"name":"a902","date_add":1})", "aa-1", "ok", "FROM agent WHERE id=902", 1},
        {R"(global set-agent-groups {"mode":"override","data":[{"id":901,"groups":["gA"]}]})", "bb-2", "ok",
         groupsOf + " AND name='gA'", 1},
        {R"(global set-agent-groups {"mode":"override","data":[{"id":901,"groups":["gB"]}]})", "bb-2", "ok",
         groupsOf + " AND name='gB'", 1},
        {R"(global set-agent-groups {"mode":"override","data":[{"id":901,"groups":["gB"]}]})", "bb-2", "ok", groupsOf, 1},
        {increment, "cc-3", "ok []", "FROM agent WHERE id=901 AND status_code=1", 1},
        // The genuine resends, with and without the final newline.
        {increment, "cc-3", "ok []", "FROM agent WHERE id=901 AND status_code=1", 1},
        {increment + "\n", "cc-3", "ok []\n", "FROM agent WHERE id=901 AND status_code=1", 1},
        {"global sql UPDATE agent SET status_code=status_code+10 WHERE id=901", "cc-3", "ok []",
         "FROM agent WHERE id=901 AND status_code=11", 1},
        // The first text under the id is still remembered beside the other.
        {increment, "cc-3", "ok []", "FROM agent WHERE id=901 AND status_code=11", 1},
        // The same text under another id is another request.
        {increment, "dd-4", "ok []", "FROM agent WHERE id=901 AND status_code=12", 1},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.request + " under " + step.id);
        EXPECT_EQ(ask(sock, step.request + '\0' + step.id), step.answer);
        EXPECT_EQ(ask(sock, "global sql SELECT count(*) AS n " + step.count),
                  "ok [{\"n\":" + std::to_string(step.counted) + "}]");
    }
    close(sock);
}

// The daemon killed once it has answered, before its client has the answer: the client
// reconnects until the daemon is back, and the change it finds made is answered done.
TEST_F(KdbDaemon, AChangeAnsweredAsTheDaemonIsKilledIsReportedDone)
{
    ASSERT_NO_FATAL_FAILURE(start());
    std::thread restart;
    const auto killAndRestart = [&] {
        m_daemon.stop(SIGKILL);
        restart = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            fs::remove(socketPath());
            start();
        });
    };
    std::set<std::string> lost;
    systemtest::AnswerDroppingProxy relay(
        m_home / "relay" / KDB_LOCAL_SOCK, socketPath(),
        [&](const std::string& text) { return lost.insert(text).second; }, killAndRestart);
    for (int id = 1; id <= 3; ++id)
    {
        SCOPED_TRACE(id);
        EXPECT_EQ(askThrough(m_home / "relay", insertRequest(id)), "ok");
        restart.join();
    }
    EXPECT_EQ(relay.dropped(), 3);
    EXPECT_EQ(storedCount("SELECT count(*) FROM agent"), 3);
}
} // namespace
