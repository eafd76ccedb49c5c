// Tests of the built engine under the manager: test mode checks, the service user,
// pid file and open-file limit, and start-up failures.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <kelto_paths/kelto_paths.h>

#include "engineHome.hpp"
#include "engineProcess.hpp"

namespace
{
namespace fs = std::filesystem;
using verdictd::test::EngineProcess;
using verdictd::test::Launch;
using verdictd::test::runToEnd;
using verdictd::test::slurp;

// Launches the built engine as root inside private mounts and checks its exit status, its messages
// and what it leaves in its home. The fixture builds a home and a configuration directory under
// one temporary directory; a test then spoils one part of it, launches, and repairs that part
// where a later step needs it whole. Runs that end by themselves go through runToEnd, while
// running engines are held by EngineProcess, awaited by a log line and ended with stop. Steps
// inside a test share the same directories, so their order matters.
const std::string kValid = "<kelto_config>\n"
                           "  <indexer><hosts><host>http://127.0.0.1:9200</host></hosts></indexer>\n"
                           "  <cluster><key>c98b62a9b6169ac5f67dae55ae4a9088</key></cluster>\n"
                           "</kelto_config>\n";

// The "Uid:" or "Gid:" line of a running process.
std::string idLine(pid_t pid, const std::string& name)
{
    // If the process is already gone the stream fails to open, the loop does not run and the
    // result is empty.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
    {
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a prefix test. The colon keeps a longer field name from matching.
        if (line.rfind(name + ":", 0) == 0)
        {
            return line;
        }
    }
    return {};
}

// Builds what follows the colon in idLine. Linux prints the real, effective, saved and file system
// ids, each after a tab, so 998 gives "\t998\t998\t998\t998". Comparing all four catches an engine
// that changed its effective id but kept root as the saved one.
std::string allIds(unsigned id)
{
    const auto text = std::to_string(id);
    return "\t" + text + "\t" + text + "\t" + text + "\t" + text;
}

// A home and a configuration directory to bind over the real one; the
// engine runs as root inside its own mount namespace.
class ManagerModeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Binding mounts and giving files to another user need root. The skip returns from SetUp
        // and the test body does not run.
        if (geteuid() != 0)
        {
            GTEST_SKIP() << "manager mode needs root";
        }
        m_user = getpwnam("kelto-manager");
        ASSERT_NE(m_user, nullptr) << "the kelto-manager user is missing";
        // The engine reaches the home by its absolute path after dropping root.
        fs::permissions(m_dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        // The home is prepared for the manager user's ids, since the engine has to write its pid
        // file and logs there once it is no longer root.
        verdictd::test::prepareEngineHome(home(), verdictd::test::Owner {m_user->pw_uid, m_user->pw_gid});
        for (const char* name : {"portald.pem", "portald-key.pem", "root-ca.pem"})
        {
            // One letter is enough as content: the first test expects status 0 from "-t" with
            // these files in place.
            m_dir.write(std::string("etc/certs/") + name, "x");
        }
        m_dir.write("etc/kelto-manager.conf", kValid);
        // The default outputs live in the configuration directory in manager mode.
        fs::copy(fs::path(KELTO_MAIN_DATA_DIR) / "outputs", m_dir.path() / "etc/outputs", fs::copy_options::recursive);
        // The copy was made by root, so its owner has to be changed. The directory itself is done
        // here because the iterator below yields only what is inside it.
        ASSERT_EQ(chown((m_dir.path() / "etc/outputs").c_str(), m_user->pw_uid, m_user->pw_gid), 0);
        for (const auto& entry : fs::recursive_directory_iterator(m_dir.path() / "etc/outputs"))
        {
            ASSERT_EQ(chown(entry.path().c_str(), m_user->pw_uid, m_user->pw_gid), 0);
        }
    }

    fs::path home() const { return m_dir.path() / "home"; }

    // Binds the temporary "etc" over the real configuration directory, which is why expected
    // messages name paths under /etc/kelto-manager and not the temporary ones. The engine is
    // started from "/", so it has to take its home from KELTO_MANAGER_HOME.
    Launch launch(std::vector<std::string> arguments) const
    {
        auto environment = verdictd::test::quietStartEnvironment();
        environment["KELTO_MANAGER_HOME"] = home().string();
        return {std::move(arguments),
                environment,
                testkit::PrivateMounts {m_dir.path() / "etc", {}, m_dir.path() / "scratch"},
                {},
                "/"};
    }

    manager_config::test::TempDir m_dir;
    // Points into storage of the C library: it is not freed here, and another getpwnam or getpwuid
    // call in this process may overwrite it.
    const passwd* m_user {nullptr};
};

// Runs "-t" once on the untouched setup, then spoils one thing at a time. The first run must give
// 0, or the later failures would prove nothing about the part that was spoilt.
TEST_F(ManagerModeTest, TestModeChecksConfigurationFilesAndOptions)
{
    EXPECT_EQ(runToEnd(launch({"-t"})).status, 0);

    // A named certificate that is missing fails the test, not a normal start.
    fs::remove(m_dir.path() / "etc/certs/portald.pem");
    auto missing = runToEnd(launch({"-t"}));
    EXPECT_EQ(missing.status, 1);
    // A match at position 0 means the message is the first thing on standard error, with no log
    // line before it.
    EXPECT_EQ(missing.err.rfind("Error loading configuration: ", 0), 0u) << missing.err;
    EXPECT_NE(missing.err.find("portald.pem"), std::string::npos) << missing.err;
    // Put back before the next step, which would otherwise fail on the certificate with the same
    // message prefix.
    m_dir.write("etc/certs/portald.pem", "x");

    // The name is a known one and only the value is wrong. Wrong names have their own test below.
    m_dir.write("etc/kelto-manager-internal-options.conf", "verdictd.debug=lots\n");
    auto badOption = runToEnd(launch({"-t"}));
    EXPECT_EQ(badOption.status, 1);
    EXPECT_EQ(badOption.err.rfind("Error loading configuration: ", 0), 0u) << badOption.err;
    EXPECT_NE(badOption.err.find("verdictd.debug"), std::string::npos) << badOption.err;
    fs::remove(m_dir.path() / "etc/kelto-manager-internal-options.conf");

    // The output definitions are loaded too.
    m_dir.write("etc/outputs/default/broken.yml", "name: [unclosed\n");
    auto badOutputs = runToEnd(launch({"-t"}));
    EXPECT_EQ(badOutputs.status, 1);
    EXPECT_NE(badOutputs.err.find("Error loading the outputs: Failed to parse output file"), std::string::npos)
        << badOutputs.err;
    // Removing the whole folder takes broken.yml with it, so the message expected next can only
    // come from the missing directory.
    fs::remove_all(m_dir.path() / "etc/outputs/default");
    auto noOutputs = runToEnd(launch({"-t"}));
    EXPECT_EQ(noOutputs.status, 1);
    EXPECT_NE(noOutputs.err.find("Error loading the outputs: Outputs directory '"), std::string::npos) << noOutputs.err;

    // The outputs are still missing here, yet the configuration error is expected at the very
    // start: the configuration has to be loaded before the outputs.
    m_dir.write("etc/kelto-manager.conf", "<kelto_config><indexer>");
    auto invalid = runToEnd(launch({"-t"}));
    EXPECT_EQ(invalid.status, 1);
    EXPECT_EQ(invalid.err.rfind("Error loading configuration: " KELTO_MANAGER_CONF ": invalid XML: ", 0), 0u) << invalid.err;
    // Nothing of a normal start happens.
    EXPECT_TRUE(fs::is_empty(home() / "var/run"));
    // is_empty throws for a path that does not exist, so this also requires the prepared folder to
    // be still there.
    EXPECT_TRUE(fs::is_empty(home() / "logs"));
}

// Runs the engine twice over the same home, once for each debug option, and inspects the live
// process before stopping it. The ids and the limit are read from the running process, so those
// checks must come before stop.
TEST_F(ManagerModeTest, RunsAsTheManagerUserWithItsPidFileAndLimit)
{
    struct Case
    {
        const char* debug;
        const char* level;
    };
    const Case cases[] = {{"-d", "debug"}, {"-dd", "trace"}};
    rlimit own {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
    for (const auto& c : cases)
    {
        auto run = launch({"-f", c.debug});
        // The soft limit starts low so that a rise can be seen, while the hard limit stays the
        // runner's own.
        run.openFiles = rlimit {1024, own.rlim_max};
        // Declared before the engine, so it is destroyed after it and the directory outlives the
        // process that was given it.
        manager_config::test::TempDir scratch;
        EngineProcess engine(run, scratch.path());
        ASSERT_TRUE(engine.waitFor("Engine started")) << engine.output();
        const pid_t pid = engine.pid();

        // The name and the content both carry the pid of the process started here, so the engine
        // must not go on in a forked child.
        const auto pidFile = home() / ("var/run/kelto-manager-verdictd-" + std::to_string(pid) + ".pid");
        EXPECT_EQ(slurp(pidFile), std::to_string(pid) + "\n");
        // The comparison is exact, mode 0640: a bit for others or a write bit for the group fails
        // it.
        EXPECT_EQ(fs::status(pidFile).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        EXPECT_EQ(idLine(pid, "Uid"), "Uid:" + allIds(m_user->pw_uid));
        EXPECT_EQ(idLine(pid, "Gid"), "Gid:" + allIds(m_user->pw_gid));
        // The engine should reach 8192 or the hard limit, whichever is lower: a hard limit of
        // 524288 gives 8192, one of 4096 gives 4096.
        EXPECT_EQ(verdictd::test::softOpenFileLimit(pid, std::pair {m_user->pw_uid, m_user->pw_gid}), std::min<rlim_t>(own.rlim_max, 8192));

        EXPECT_EQ(engine.stop(SIGTERM), 0);
        // Read after stop, so that the shutdown message is already written.
        const auto err = engine.err();
        EXPECT_NE(err.find(std::string("Changed log level to '") + c.level + "'"), std::string::npos) << err;
        EXPECT_NE(err.find("Shutdown requested (signal: 15), stopping the engine"), std::string::npos) << err;
        EXPECT_NE(slurp(home() / "logs/kelto-manager.log").find("Engine started"), std::string::npos);
        // The next pass then starts without a pid file from this one. Removing a file that is
        // already gone is no error.
        fs::remove(pidFile);
    }
}

// The three failures come from ever earlier points of the start: the pid file, then the
// configuration, then the home. Each message must win over whatever else is wrong by then.
TEST_F(ManagerModeTest, StartupFailures)
{
    auto noPidDirectory = launch({"-f"});
    noPidDirectory.environment["KELTO_ENGINE_PID_FILE_PATH"] = (home() / "missing").string();
    auto failed = runToEnd(noPidDirectory);
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("An error occurred while initializing the modules: Could not create PID file for the "
                              "engine: could not create PID file"),
              std::string::npos)
        << failed.err;

    // Not put back: the last run below has neither a configuration nor a home, and must complain
    // of the home first.
    fs::remove(m_dir.path() / "etc/kelto-manager.conf");
    auto noConfiguration = runToEnd(launch({"-f"}));
    EXPECT_EQ(noConfiguration.status, 1);
    EXPECT_EQ(noConfiguration.err.rfind("Error loading configuration: ", 0), 0u) << noConfiguration.err;

    auto noHome = launch({"-f"});
    noHome.environment["KELTO_MANAGER_HOME"] = (home() / "missing").string();
    // Both variables name the same missing directory, so the outcome does not depend on which of
    // them the engine prefers.
    noHome.environment["KELTO_MANAGER_FORCE_HOME"] = (home() / "missing").string();
    auto outcome = runToEnd(noHome);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err.rfind("chdir to Kelto home failed: ", 0), 0u) << outcome.err;
}
// Valid YAML or option lines with a wrong name: the test refuses them, naming the file and the name; a start
// refuses the outputs it cannot build and warns of the option it does not read.
TEST_F(ManagerModeTest, AWrongNameIsRefusedByTheTestAndNamedByTheStart)
{
    const auto events = slurp(m_dir.path() / "etc/outputs/default/events.yml");
    const auto stage = events.find("- file: events");
    // Stops here if the text is not found, because replace would throw on npos.
    ASSERT_NE(stage, std::string::npos) << events;
    auto misnamed = events;
    // The 14 characters of "- file: events" give way to as many, so the indentation and the rest
    // of the YAML stay valid and only the key is wrong.
    misnamed.replace(stage, 14, "- fiel: events");
    struct Case
    {
        const char* file;
        std::string text;
        std::vector<std::string> says;
        // True where a normal start must exit with 1, false where it must run and only warn.
        bool startRefuses;
    };
    // The texts are looked for in the output of both the test and the start. The near miss gets a
    // suggestion; the line break right after "reads it" in the last text requires that
    // "verdictd.zzzz" gets none.
    const std::vector<Case> cases {
        {"etc/outputs/default/events.yml",
         misnamed,
         {"Error loading the outputs: Invalid output file '/etc/kelto-manager/outputs/default/events.yml': ",
          "Stage 'outputs' unknown output 'fiel'"},
         true},
        {"etc/kelto-manager-internal-options.conf",
         "verdictd.debug=0\nverdictd.indexer_flush_intervall=5\nverdictd.zzzz=1\n",
         {"Unknown internal option 'verdictd.indexer_flush_intervall' in "
          "/etc/kelto-manager/kelto-manager-internal-options.conf: no daemon reads it; did you mean "
          "'verdictd.indexer_flush_interval'?",
          "Unknown internal option 'verdictd.zzzz' in /etc/kelto-manager/kelto-manager-internal-options.conf: no "
          "daemon reads it\n"},
         false},
    };
    for (const auto& [file, text, says, startRefuses] : cases)
    {
        SCOPED_TRACE(file);
        const auto path = m_dir.path() / file;
        // The fixture writes no internal options file, so that case keeps nothing and the file is
        // removed afterwards instead of rewritten.
        const auto kept = fs::exists(path) ? std::optional(slurp(path)) : std::nullopt;
        m_dir.write(file, text);
        auto test = runToEnd(launch({"-t"}));
        EXPECT_EQ(test.status, 1) << test.err;
        for (const auto& said : says)
        {
            EXPECT_NE(test.err.find(said), std::string::npos) << said << "\n" << test.err;
        }

        manager_config::test::TempDir scratch;
        EngineProcess engine(launch({"-f"}), scratch.path());
        if (startRefuses)
        {
            // Signal 0 ends no process, so the status 1 has to come from the engine giving up by
            // itself within the thirty seconds.
            EXPECT_EQ(engine.stop(0, std::chrono::seconds(30)), 1);
        }
        else
        {
            ASSERT_TRUE(engine.waitFor("Engine started")) << engine.output();
            EXPECT_EQ(engine.stop(SIGTERM), 0);
        }
        const auto err = engine.err();
        for (const auto& said : says)
        {
            EXPECT_NE(err.find(said), std::string::npos) << said << "\n" << err;
        }
        EXPECT_NE(err.find(startRefuses ? "ERROR: " : "WARNING: Unknown internal option"), std::string::npos) << err;
        if (kept)
        {
            m_dir.write(file, *kept);
        }
        else
        {
            fs::remove(path);
        }
        // Clears pid files left by this case's start, so the next case begins with an empty
        // folder.
        for (const auto& entry : fs::directory_iterator(home() / "var/run"))
        {
            fs::remove(entry.path());
        }
    }
    // With everything put back the test mode passes again, so the refusals came from the planted
    // names and not from leftovers of an earlier case.
    EXPECT_EQ(runToEnd(launch({"-t"})).status, 0);
}
} // namespace
