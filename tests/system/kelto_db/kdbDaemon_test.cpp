// kelto-manager-db as a process: framing limits, JSON commands, -t, a bad
// option, a clean stop on SIGTERM and durability across kill -9.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <pwd.h>
#include <sqlite3.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <tv_net/tv_net.h>

#include "daemonHome.hpp"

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

    static std::string ask(int sock, const std::string& request)
    {
        if (TV_SendSecureTCP(sock, static_cast<uint32_t>(request.size()), request.data()) < 0)
        {
            return "<send failed>";
        }
        static char buffer[65537];
        const int length = TV_RecvSecureTCP(sock, buffer, 65536);
        return length <= 0 ? "<closed>" : std::string(buffer, static_cast<size_t>(length));
    }

    systemtest::DaemonHome m_daemon {"kdb-daemon", {"queue/sockets", "queue/db", "var/run", "logs", "etc", "bin"}};
    const fs::path& m_home {m_daemon.path()};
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
    start();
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

TEST_F(KdbDaemon, ServesTheHttpApi)
{
    start();
    const fs::path http = m_home / "queue/sockets/kdb-http.sock";
    m_daemon.waitForPath("queue/sockets/kdb-http.sock");
    const int sock = TV_ConnectUnixDomain(http.c_str(), SOCK_STREAM, 65536);
    ASSERT_GE(sock, 0);
    TV_SetRecvTimeout(sock, 5, 0);
    const std::string request = "GET /v1/status HTTP/1.1\r\nHost: kdb\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(write(sock, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    std::string answer;
    char buffer[4096];
    ssize_t got;
    while ((got = read(sock, buffer, sizeof(buffer))) > 0)
    {
        answer.append(buffer, static_cast<size_t>(got));
    }
    close(sock);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_NE(answer.find("{\"status\":\"ok\",\"module\":\"kelto-db\",\"global\":{\"available\":true}}"),
              std::string::npos)
        << answer;
}

TEST_F(KdbDaemon, SigtermCommitsAndCleansUp)
{
    start();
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
    start();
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
} // namespace
