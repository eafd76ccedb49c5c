// `make run`'s path: scripts/run.sh starts the installed manager in manager
// mode over a private configuration directory, daemon after daemon, loads the
// default content and stops them in the reverse order.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "descriptorExhaustion.hpp"
#include "engineProcess.hpp"
#include "installedHome.hpp"
#include <kelto_paths/kelto_paths.h>
#include <testkit/privateMounts.hpp>
#include "socketClient.hpp"
#include "temp_dir.hpp"

namespace
{
namespace fs = std::filesystem;
using nlohmann::json;

class MakeRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0 || getpwnam("kelto-manager") == nullptr)
        {
            GTEST_SKIP() << "manager mode needs root and the kelto-manager user";
        }
        ASSERT_TRUE(m_installed.install()) << verdictd::test::slurp(m_installed.installLog());
        // Nothing hand-made: the first start makes the configuration, the password and the certificates.
    }

    // run.sh in its own mount namespace, the configuration directory being ours,
    // and its own network namespace: the agent listener's fixed ports are free there. It has an address beyond
    // loopback where the machine lets it make one, and it leads a process group of its own, as a shell in a
    // terminal runs it: Ctrl-C is a SIGINT to that group.
    // `before` runs first, in those namespaces.
    verdictd::test::Launch runScript(const std::string& before = "") const
    {
        verdictd::test::Launch launch;
        launch.program = "/usr/bin/setsid";
        launch.arguments = {"/usr/bin/unshare", "--net", "/bin/sh", "-c",
                            before + "ip link set lo up && { ip link add v0 type veth peer name v1 && ip addr add "
                            "192.0.2.10/24 dev v0 && ip link set v0 up; } 2>/dev/null; exec /bin/sh \"$0\" \"$1\"",
                            std::string(KELTO_SOURCE_DIR) + "/scripts/run.sh", m_installed.home().string()};
        launch.mounts = testkit::PrivateMounts {m_config.path(), {}, m_scratch.path()};
        launch.environment = systemtest::InstalledHome::offlineEnvironment();
        return launch;
    }

    // GET over HTTPS on the agent listener, from the script's network namespace.
    std::string agentListener(pid_t run, const std::string& path) const
    {
        const auto answer = m_scratch.path() / "answer";
        const auto command = "nsenter --net=/proc/" + std::to_string(run) + "/ns/net curl -sk --max-time 10 -o "
                             + verdictd::test::shellQuoted(answer.string()) + " https://127.0.0.1:1517" + path;
        return std::system(command.c_str()) == 0 ? verdictd::test::slurp(answer) : "<no answer>";
    }

    // A shell command in the script's namespaces; its exit status, and its output in `output`.
    int inside(pid_t run, const std::string& command, std::string& output) const
    {
        const auto file = m_scratch.path() / "inside";
        const int status = std::system(("nsenter --target " + std::to_string(run) + " --net --mount sh -c "
                                        + verdictd::test::shellQuoted(command) + " > "
                                        + verdictd::test::shellQuoted(file.string()) + " 2>&1")
                                           .c_str());
        output = verdictd::test::slurp(file);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Whether a daemon of the home still runs, by the PID files they hold locked while they run.
    bool anyLockHeld() const
    {
        for (const auto& entry : fs::directory_iterator(m_installed.home() / "var/run"))
        {
            if (entry.path().extension() != ".pid")
            {
                continue;
            }
            const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
            const bool held = fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) != 0;
            if (fd >= 0)
            {
                ::close(fd);
            }
            if (held)
            {
                return true;
            }
        }
        return false;
    }

    // Files the daemons keep under var/ and queue/.
    std::vector<std::string> keptFiles() const
    {
        std::vector<std::string> found;
        for (const char* folder : {"var", "queue"})
        {
            for (const auto& entry : fs::recursive_directory_iterator(m_installed.home() / folder))
            {
                if (!entry.is_directory())
                {
                    found.push_back(fs::relative(entry.path(), m_installed.home()).string());
                }
            }
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    systemtest::InstalledHome m_installed;
    manager_config::test::TempDir m_config;
    manager_config::test::TempDir m_scratch;
};

TEST_F(MakeRunTest, FirstStartLoadsTheDefaultContentAndASecondStartKeepsIt)
{
    {
        manager_config::test::TempDir logs;
        verdictd::test::EngineProcess run(runScript(), logs.path());
        ASSERT_TRUE(run.waitFor("default content imported as namespace \"local\" with route \"local\"",
                                std::chrono::seconds(60)))
            << run.output();
        const auto table = json::parse(
            verdictd::test::request(m_installed.apiSocket(), "POST", "/_internal/router/table/get", "{}").body,
            nullptr,
            false);
        ASSERT_TRUE(table.contains("table")) << table.dump();
        ASSERT_EQ(table["table"].size(), 1u) << table.dump();
        EXPECT_EQ(table["table"][0]["name"], "local");
        EXPECT_EQ(table["table"][0]["entry_status"], "ENABLED") << table.dump();
        ASSERT_TRUE(run.waitFor("kelto-manager: running from", std::chrono::seconds(60))) << run.output();
        // Each daemon started once the one it needs was ready, the agent listener last.
        const std::vector<std::string> daemons {"kelto-manager-db", "kelto-manager-enrolld", "kelto-manager-verdictd",
                                                "kelto-manager-stationd", "kelto-manager-portald"};
        for (std::size_t i = 1; i < daemons.size(); ++i)
        {
            EXPECT_LT(run.output().find("starting " + daemons[i - 1]), run.output().find("starting " + daemons[i]))
                << run.output();
        }
        EXPECT_TRUE(fs::exists(m_installed.home() / "queue/sockets/kdb.sock"));
        EXPECT_TRUE(fs::exists(m_installed.home() / "queue/sockets/auth.sock"));
        // The agent listener on its default port and prefix, with its module loaded.
        EXPECT_EQ(agentListener(run.pid(), "/kelto-manager/"), R"({"status":"ok","module":"portald"})")
            << run.output();
        // The CA first-start made is the published bundle the certificate tool accepts.
        std::string certs;
        EXPECT_EQ(inside(run.pid(), m_installed.home().string() + "/bin/kelto-manager-certs check", certs), 0)
            << certs;
        std::string addresses;
        inside(run.pid(), "hostname -I", addresses);
        if (addresses.find("192.0.2.10") != std::string::npos)
        {
            // Its certificate names the address agents dial.
            const auto log = verdictd::test::slurp(m_installed.home() / "logs/kelto-manager.log");
            EXPECT_EQ(log.find("an agent could dial"), std::string::npos) << log;
        }
        // Ctrl-C reaches the script's whole process group.
        ::kill(-run.pid(), SIGINT);
        EXPECT_EQ(run.stop(0), 0) << run.output();
        const auto output = run.output();
        for (std::size_t i = 1; i < daemons.size(); ++i)
        {
            EXPECT_LT(output.find(daemons[i] + " stopped"), output.find(daemons[i - 1] + " stopped")) << output;
        }
        EXPECT_NE(output.find("kelto-manager-db stopped"), std::string::npos) << output;
        // Stopped by the script's TERMs, one after the other, not by the terminal's INT all at once.
        const auto log = verdictd::test::slurp(m_installed.home() / "logs/kelto-manager.log");
        EXPECT_EQ(log.find("SIGNAL [(2)"), std::string::npos) << log;
        EXPECT_EQ(log.find("(signal: 2)"), std::string::npos) << log;
        for (std::size_t i = 1; i < daemons.size(); ++i)
        {
            EXPECT_LT(log.rfind(" " + daemons[i] + ":"), log.rfind(" " + daemons[i - 1] + ":")) << log;
        }
        EXPECT_EQ(m_installed.leftovers(), std::vector<std::string> {}) << output;
        // A clean install's round logs no error, and no warning but one that says what to do (here, where the
        // descriptor limit is below what the daemons ask for, the limit to raise).
        EXPECT_EQ(systemtest::InstalledHome::unexplainedLines(log), "");
        EXPECT_TRUE(fs::exists(m_config.path() / "kelto-manager.conf"));
        EXPECT_TRUE(fs::exists(m_config.path() / "outputs/default/events.yml"));
        EXPECT_TRUE(fs::exists(m_config.path() / "kelto-manager-internal-options.conf"));
        // What enrollment and the portal read on a fresh machine.
        for (const char* made : {"enrolld.pass", "certs/root-ca.pem", "certs/portald.pem", "certs/portald-key.pem"})
        {
            EXPECT_TRUE(fs::exists(m_config.path() / made)) << made;
        }
    }
    {
        manager_config::test::TempDir logs;
        verdictd::test::EngineProcess run(runScript(), logs.path());
        ASSERT_TRUE(run.waitFor("route \"local\" exists, default content not loaded", std::chrono::seconds(60)))
            << run.output();
        EXPECT_EQ(run.stop(SIGINT), 0) << run.output();
        EXPECT_EQ(run.output().find("wrote a default configuration"), std::string::npos) << run.output();
        const auto log = verdictd::test::slurp(m_installed.home() / "logs/kelto-manager.log");
        EXPECT_EQ(log.find("Failed to load configuration"), std::string::npos) << log;
    }
}

TEST_F(MakeRunTest, ASecondManagerAndASecondDaemonAreRefusedAndTheFirstRunsOnUntouched)
{
    manager_config::test::TempDir logs;
    verdictd::test::EngineProcess run(runScript(), logs.path());
    ASSERT_TRUE(run.waitFor("kelto-manager: running from", std::chrono::seconds(90))) << run.output();
    const auto home = m_installed.home().string();
    // What the first manager keeps, with the inode of each file: a second one removing and remaking any shows.
    const auto files = [&]
    {
        std::map<std::string, ino_t> found;
        for (const auto& path : keptFiles())
        {
            struct stat status {};
            ::lstat((m_installed.home() / path).c_str(), &status);
            found[path] = status.st_ino;
        }
        return found;
    };
    const auto before = files();

    std::string output;
    EXPECT_EQ(inside(run.pid(), "sh " + std::string(KELTO_SOURCE_DIR) + "/scripts/run.sh " + home, output), 1);
    EXPECT_NE(output.find("kelto-manager-db is already running from " + home + " (pid "), std::string::npos)
        << output;
    EXPECT_EQ(output.find("kelto-manager: starting"), std::string::npos) << output;

    // Each daemon typed by hand beside its running copy, in the background as without arguments and in the
    // foreground: refused at once, naming the copy that runs.
    for (const auto& name : {"kelto-manager-db", "kelto-manager-enrolld", "kelto-manager-verdictd",
                             "kelto-manager-stationd", "kelto-manager-portald"})
    {
        std::string running;
        for (const auto& entry : fs::directory_iterator(m_installed.home() / "var/run"))
        {
            const auto stem = entry.path().stem().string();
            if (stem.rfind(std::string(name) + "-", 0) == 0)
            {
                running = stem.substr(std::string(name).size() + 1);
            }
        }
        for (const char* mode : {"", " -f"})
        {
            const auto sizeBefore = fs::file_size(m_installed.home() / "logs/kelto-manager.log");
            EXPECT_EQ(inside(run.pid(), "KELTO_MANAGER_HOME=" + home + " " + home + "/bin/" + name + mode, output), 1)
                << name << mode << output;
            const auto log = verdictd::test::slurp(m_installed.home() / "logs/kelto-manager.log").substr(sizeBefore);
            EXPECT_NE(log.find(std::string(name) + " is already running in this home (pid " + running + ")"),
                      std::string::npos)
                << name << mode << log << output;
        }
    }
    EXPECT_EQ(files(), before);
    EXPECT_EQ(agentListener(run.pid(), "/kelto-manager/"), R"({"status":"ok","module":"portald"})") << run.output();

    kill(run.pid(), SIGTERM);
    EXPECT_EQ(run.stop(0), 0) << run.output();
    EXPECT_NE(run.output().find("kelto-manager-db stopped"), std::string::npos) << run.output();
    EXPECT_EQ(m_installed.leftovers(), std::vector<std::string> {}) << run.output();
}

TEST_F(MakeRunTest, AStartRefusesWhatTheCheckRefuses)
{
    // An indexer CA beside the configuration rather than in certs/: the check says the start refuses it.
    std::ofstream(m_config.path() / "indexer-ca.pem") << "-----BEGIN CERTIFICATE-----\n";
    std::ofstream(m_config.path() / "kelto-manager.conf")
        << "<kelto_config><indexer><hosts><host>https://127.0.0.1:9200</host></hosts><ssl><certificate_authorities>"
           "<ca>/etc/kelto-manager/indexer-ca.pem</ca></certificate_authorities></ssl></indexer>"
           "<cluster><key>0123456789abcdef0123456789abcdef</key></cluster></kelto_config>\n";
    manager_config::test::TempDir logs;
    verdictd::test::EngineProcess run(runScript(), logs.path());
    EXPECT_EQ(run.wait(), 1) << run.output();
    EXPECT_NE(run.output().find("/etc/kelto-manager/indexer-ca.pem is outside /etc/kelto-manager/certs"),
              std::string::npos)
        << run.output();
    EXPECT_NE(run.output().find("the configuration check failed; nothing was started"), std::string::npos)
        << run.output();
    EXPECT_EQ(run.output().find("kelto-manager: starting"), std::string::npos) << run.output();
}

TEST_F(MakeRunTest, DefaultContentMembersTheEngineDropsAreWarningsNamingItsFile)
{
    // Valid JSON, a parse stage with two letters swapped: dropped, so the start says so.
    const auto content = m_installed.home() / "etc/default-content.json";
    auto text = verdictd::test::slurp(content);
    const auto stage = text.find("\"parse|event.original\"");
    ASSERT_NE(stage, std::string::npos);
    text.replace(stage, 22, "\"prase|event.original\"");
    std::ofstream(content) << text;
    manager_config::test::TempDir logs;
    verdictd::test::EngineProcess run(runScript(), logs.path());
    ASSERT_TRUE(run.waitFor("kelto-manager: running from", std::chrono::seconds(90))) << run.output();
    EXPECT_NE(run.output().find("kelto-manager: WARNING: the default content of " + content.string() + ": Decoder '"),
              std::string::npos)
        << run.output();
    EXPECT_NE(run.output().find("member 'prase|event.original' is none it takes and is dropped; did you mean "
                                "'parse|event.original'?"),
              std::string::npos)
        << run.output();
    EXPECT_EQ(run.output().find("kelto-manager: ERROR: the engine refused "), std::string::npos) << run.output();
    EXPECT_EQ(run.stop(SIGINT), 0) << run.output();
}

TEST_F(MakeRunTest, AReadOnlyHomeIsSaidInOneLine)
{
    // A home made before, on a file system mounted read-only since.
    const auto home = verdictd::test::shellQuoted(m_installed.home().string());
    manager_config::test::TempDir logs;
    verdictd::test::EngineProcess run(runScript("cd " + home + " && mkdir -p logs var/run var/multigroups queue/sockets "
                                                "queue/tasks queue/enrolld queue/rids backup/db tmp data/store && cd / "
                                                "&& mount --bind " + home + " " + home
                                                + " && mount -o remount,bind,ro " + home + " " + home + " && "),
                                      logs.path());
    EXPECT_EQ(run.wait(), 1) << run.output();
    const auto& output = run.output();
    EXPECT_NE(output.find("kelto-manager: the daemons' folders under " + m_installed.home().string()
                          + " cannot be made theirs ("),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("Read-only file system); nothing was started"), std::string::npos) << output;
    // One line says it, not one per folder.
    size_t said = 0;
    for (auto at = output.find("Read-only file system"); at != std::string::npos;
         at = output.find("Read-only file system", at + 1))
    {
        ++said;
    }
    EXPECT_EQ(said, 1U) << output;
    EXPECT_EQ(output.find("kelto-manager: starting"), std::string::npos) << output;
}

TEST_F(MakeRunTest, ADaemonFailingToStartStopsTheOnesAlreadyStarted)
{
    // A stand-in engine that fails at once, after the database daemon is up; its configuration test passes.
    const auto engine = m_installed.home() / "bin/kelto-manager-verdictd";
    fs::remove(engine);
    std::ofstream(engine) << "#!/bin/sh\n[ \"$1\" != -t ] || exit 0\n"
                             "echo 'engine: cannot bind its socket' >&2\nexit 3\n";
    fs::permissions(engine, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);

    manager_config::test::TempDir logs;
    verdictd::test::EngineProcess run(runScript(), logs.path());
    EXPECT_EQ(run.wait(), 1) << run.output();
    const auto output = run.output();
    EXPECT_NE(output.find("engine: cannot bind its socket"), std::string::npos) << output;
    EXPECT_NE(output.find("kelto-manager-verdictd failed to start (status 3)"), std::string::npos) << output;
    EXPECT_NE(output.find("kelto-manager-db stopped"), std::string::npos) << output;
    EXPECT_NE(output.find("kelto-manager-enrolld stopped"), std::string::npos) << output;
    EXPECT_EQ(output.find("starting kelto-manager-portald"), std::string::npos) << output;
    EXPECT_EQ(m_installed.leftovers(), std::vector<std::string> {}) << output;
}

TEST_F(MakeRunTest, AStopWhileADaemonStartsIsAStop)
{
    // A stand-in engine that is never ready and dies by the TERM it gets, as a
    // daemon does before it has set its handler; its configuration test passes.
    const auto engine = m_installed.home() / "bin/kelto-manager-verdictd";
    fs::remove(engine);
    std::ofstream(engine) << "#!/bin/sh\n[ \"$1\" != -t ] || exit 0\n"
                             "echo 'engine: starting slowly' >&2\nexec sleep 60\n";
    fs::permissions(engine, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);

    manager_config::test::TempDir logs;
    verdictd::test::EngineProcess run(runScript(), logs.path());
    ASSERT_TRUE(run.waitFor("engine: starting slowly", std::chrono::seconds(60))) << run.output();
    EXPECT_EQ(run.stop(SIGINT), 0) << run.output();
    const auto output = run.output();
    EXPECT_NE(output.find("kelto-manager-verdictd stopped"), std::string::npos) << output;
    EXPECT_NE(output.find("kelto-manager-db stopped"), std::string::npos) << output;
    EXPECT_EQ(output.find("starting kelto-manager-stationd"), std::string::npos) << output;
    EXPECT_EQ(m_installed.leftovers(), std::vector<std::string> {}) << output;
}
TEST_F(MakeRunTest, AStopJustBeforeADaemonIsForkedStopsItToo)
{
    // An rm first on PATH interrupts the script as it clears the agent daemon's files, the last step before it
    // forks that daemon: the stop then sends its TERM to a child that has not become the daemon yet.
    const auto shims = m_scratch.path() / "shims";
    fs::create_directories(shims);
    std::ofstream(shims / "rm") << "#!/bin/sh\ncase \"$*\" in *remote-admin-http.sock*) kill -INT \"$PPID\" ;; esac\n"
                                   "exec /bin/rm \"$@\"\n";
    fs::permissions(shims / "rm", fs::perms::owner_all);
    auto launch = runScript();
    launch.environment["PATH"] = shims.string() + ":" + std::getenv("PATH");

    manager_config::test::TempDir logs;
    verdictd::test::EngineProcess run(launch, logs.path());
    // Signal 0 sends nothing: the script stops on its own, or is described and killed with its tree.
    EXPECT_EQ(run.stop(0, std::chrono::seconds(30)), 0) << run.output();
    const auto output = run.output();
    EXPECT_NE(output.find("kelto-manager-portald stopped"), std::string::npos) << output;
    EXPECT_NE(output.find("kelto-manager-db stopped"), std::string::npos) << output;
    EXPECT_EQ(output.find("kelto-manager: running from"), std::string::npos) << output;
    EXPECT_EQ(m_installed.leftovers(), std::vector<std::string> {}) << output;
}

TEST_F(MakeRunTest, StartsAfterCrashesWaitForTheNewDaemonsAndStopCleanly)
{
    const std::vector<std::string> daemons {"kelto-manager-db", "kelto-manager-enrolld", "kelto-manager-verdictd",
                                            "kelto-manager-stationd", "kelto-manager-portald"};
    std::vector<std::vector<std::string>> afterStops;
    // A clean start and stop, then crashes, each followed by a start that is stopped as soon as it runs.
    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        // A crash leaves the inventory sync server's socket; the next server binds it again a little after the
        // manager runs, and a stop before that would find the crashed round's socket left.
        const auto inventorySync = m_installed.home() / KELTO_INVENTORY_SYNC_HTTP_SOCK;
        const bool leftByACrash = fs::exists(inventorySync);
        manager_config::test::TempDir logs;
        verdictd::test::EngineProcess run(runScript(), logs.path());
        // A failed check leaves no daemon running past the round.
        struct CrashOnExit
        {
            pid_t root;
            bool armed {true};
            ~CrashOnExit()
            {
                if (armed)
                {
                    verdictd::test::killTree(root);
                }
            }
        } guard {run.pid()};
        ASSERT_TRUE(run.waitFor("kelto-manager: running from", std::chrono::seconds(90))) << run.output();
        // Ready means each daemon's own PID file, the one of a process alive now.
        for (const auto& name : daemons)
        {
            std::size_t own = 0;
            for (const auto& entry : fs::directory_iterator(m_installed.home() / "var/run"))
            {
                const auto stem = entry.path().stem().string();
                const auto digits = stem.substr(std::min(stem.size(), name.size() + 1));
                if (entry.path().extension() == ".pid" && stem.rfind(name + "-", 0) == 0 && !digits.empty()
                    && digits.find_first_not_of("0123456789") == std::string::npos)
                {
                    own += kill(std::stoi(digits), 0) == 0 ? 1 : 0;
                }
            }
            EXPECT_EQ(own, 1u) << name;
        }
        if (round % 2 == 1)
        {
            verdictd::test::killTree(run.pid());
            run.wait();
            guard.armed = false;
            // A killed process ends a little after the kill: until then it holds its lock, and a start is refused.
            for (int i = 0; i < 1000 && anyLockHeld(); ++i)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            continue;
        }
        const auto bound = [&]
        {
            const int sock = systemtest::silentLocalConnection(inventorySync);
            if (sock >= 0)
            {
                ::close(sock);
            }
            return sock >= 0;
        };
        for (int i = 0; i < 1200 && leftByACrash && !bound(); ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(!leftByACrash || bound()) << run.output();
        kill(run.pid(), SIGTERM);
        ASSERT_TRUE(run.waitFor("kelto-manager: kelto-manager-db stopped", std::chrono::seconds(60))) << run.output();
        EXPECT_EQ(run.wait(), 0) << run.output();
        guard.armed = false;
        EXPECT_EQ(m_installed.leftovers(), std::vector<std::string> {}) << run.output();
        afterStops.push_back(keptFiles());
    }
    // The first start makes what the manager keeps; later ones add nothing but the key store's rotated info
    // logs, which its database keeps nine of at most.
    ASSERT_EQ(afterStops.size(), 10u);
    const auto split = [](const std::vector<std::string>& files)
    {
        std::pair<std::size_t, std::size_t> counts {0, 0};
        for (const auto& file : files)
        {
            ++(fs::path(file).filename().string().rfind("LOG.old.", 0) == 0 ? counts.second : counts.first);
        }
        return counts;
    };
    for (const auto& files : afterStops)
    {
        EXPECT_LE(split(files).second, 9u) << ::testing::PrintToString(files);
    }
    // The key store is made by its first open, which a start stopped at once may or may not have reached under
    // load: the count is taken from the first stop by which the store existed, if the last one has it.
    const auto withStore = [](const std::vector<std::string>& files)
    { return std::find(files.begin(), files.end(), "queue/keystore/CURRENT") != files.end(); };
    std::size_t from = 1;
    while (withStore(afterStops.back()) && !withStore(afterStops[from]))
    {
        ++from;
    }
    EXPECT_EQ(split(afterStops.back()).first, split(afterStops[from]).first)
        << "files under var/ and queue/ grew from " << ::testing::PrintToString(afterStops[from]) << " to "
        << ::testing::PrintToString(afterStops.back());
}
} // namespace

namespace
{
// A frozen daemon: the stop names it and waits for it up to KELTO_MANAGER_STOP_WAIT, or until another Ctrl-C, then
// leaves it, its PID file marked, stops the others and exits 1. The terminal has shown the script's lines and the
// daemons' warnings, their INFO lines being in the log only.
TEST_F(MakeRunTest, AFrozenDaemonIsNamedWaitedForAndLeftWhileTheOthersStop)
{
    for (const bool secondInterrupt : {true, false})
    {
        SCOPED_TRACE(secondInterrupt ? "a second Ctrl-C" : "the wait runs out");
        auto launch = runScript();
        launch.environment["KELTO_MANAGER_STOP_WAIT"] = secondInterrupt ? "600" : "2";
        manager_config::test::TempDir logs;
        verdictd::test::EngineProcess run(launch, logs.path());
        struct KillOnExit
        {
            pid_t root;
            ~KillOnExit() { verdictd::test::killTree(root); }
        } guard {run.pid()};
        ASSERT_TRUE(run.waitFor("kelto-manager: running from", std::chrono::seconds(90))) << run.output();
        EXPECT_EQ(run.output().find(": INFO: "), std::string::npos) << run.output();
        EXPECT_NE(verdictd::test::slurp(m_installed.home() / "logs/kelto-manager.log").find(": INFO: "),
                  std::string::npos);

        pid_t engine = -1;
        for (const auto& entry : fs::directory_iterator(m_installed.home() / "var/run"))
        {
            const auto stem = entry.path().stem().string();
            if (stem.rfind("kelto-manager-verdictd-", 0) == 0)
            {
                engine = std::atoi(stem.c_str() + std::string("kelto-manager-verdictd-").size());
            }
        }
        ASSERT_GT(engine, 0);
        const auto pid = std::to_string(engine);
        ASSERT_EQ(::kill(engine, SIGSTOP), 0);
        ::kill(-run.pid(), SIGINT);
        if (secondInterrupt)
        {
            ASSERT_TRUE(run.waitFor("kelto-manager: waiting for kelto-manager-verdictd (pid " + pid + ") to stop",
                                    std::chrono::seconds(30)))
                << run.output();
            ::kill(-run.pid(), SIGINT);
        }
        EXPECT_EQ(run.stop(0, std::chrono::seconds(30)), 1) << run.output();
        const auto output = run.output();
        EXPECT_NE(output.find("kelto-manager-verdictd (pid " + pid + ") is still running after it was asked to stop"),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find("not stopped: kelto-manager-verdictd (pid " + pid + ")"), std::string::npos) << output;
        for (const char* name : {"kelto-manager-portald", "kelto-manager-stationd", "kelto-manager-enrolld",
                                 "kelto-manager-db"})
        {
            EXPECT_NE(output.find(std::string("kelto-manager: ") + name + " stopped"), std::string::npos) << output;
        }
        const auto pidFile = m_installed.home() / ("var/run/kelto-manager-verdictd-" + pid + ".pid");
        EXPECT_NE(verdictd::test::slurp(pidFile).find("stop requested and not done"), std::string::npos);

        ::kill(engine, SIGKILL);
        for (int i = 0; i < 1000 && anyLockHeld(); ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        fs::remove(pidFile);
    }
}

// The script's own -h, and arguments it cannot use: its usage, and nothing made or started.
TEST_F(MakeRunTest, HelpAndArgumentsItCannotUseStartNothing)
{
    const auto home = m_installed.home().string();
    struct Case
    {
        std::vector<std::string> arguments;
        int status;
        const char* says;
    };
    const std::vector<Case> cases {
        {{"-h"}, 0, "Usage: "},
        {{"--help"}, 0, "Usage: "},
        {{"-f"}, 1, "unknown option '-f'"},
        {{home, home}, 1, "one home at a time"},
    };
    for (const auto& [arguments, status, says] : cases)
    {
        SCOPED_TRACE(arguments.front());
        verdictd::test::Launch launch;
        launch.program = "/bin/sh";
        launch.arguments = {std::string(KELTO_SOURCE_DIR) + "/scripts/run.sh"};
        launch.arguments.insert(launch.arguments.end(), arguments.begin(), arguments.end());
        launch.mounts = testkit::PrivateMounts {m_config.path(), {}, m_scratch.path()};
        manager_config::test::TempDir logs;
        verdictd::test::EngineProcess run(launch, logs.path());
        struct KillOnExit
        {
            pid_t root;
            ~KillOnExit() { verdictd::test::killTree(root); }
        } guard {run.pid()};
        EXPECT_EQ(run.stop(0, std::chrono::seconds(20)), status) << run.output();
        EXPECT_NE(run.output().find(says), std::string::npos) << run.output();
        EXPECT_NE(run.output().find("Usage: "), std::string::npos) << run.output();
        EXPECT_EQ(run.output().find("kelto-manager: starting"), std::string::npos) << run.output();
        EXPECT_TRUE(fs::is_empty(m_config.path())) << run.output();
    }
}
} // namespace
