// The process launcher the process tests share: what a started script sees of
// signals, and a stop that ends even when the script does not.
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engineProcess.hpp"
#include "temp_dir.hpp"

namespace
{
using verdictd::test::EngineProcess;
using verdictd::test::Launch;

Launch script(const std::string& body)
{
    Launch launch;
    launch.program = "/bin/sh";
    launch.arguments = {"-c", body};
    return launch;
}

bool gone(pid_t pid)
{
    for (int i = 0; i < 200; ++i)
    {
        const auto stat = verdictd::test::slurp("/proc/" + std::to_string(pid) + "/stat");
        if (stat.empty() || stat.find(") Z ") != std::string::npos)
        {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A runner started in the background of a shell ignores SIGINT; a shell started
// with it ignored can never trap it, so a stop by SIGINT would wait for ever.
TEST(EngineProcessTest, AScriptTrapsTheSignalsItsRunnerIgnoresOrBlocks)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction before {};
    sigaction(SIGINT, &ignore, &before);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, &term, &mask);
    manager_config::test::TempDir scratch;
    EngineProcess run(script("trap 'exit 7' INT; echo ready; while :; do sleep 0.1; done"), scratch.path());
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    sigaction(SIGINT, &before, nullptr);

    ASSERT_TRUE(run.waitFor("ready")) << run.output();
    EXPECT_EQ(run.stop(SIGINT, std::chrono::seconds(10)), 7) << run.output();
}

TEST(EngineProcessTest, AStopNotObeyedInTimeDescribesAndKillsTheWholeTree)
{
    manager_config::test::TempDir scratch;
    EngineProcess run(script("trap '' TERM; sleep 30 & echo \"child $!\"; wait"), scratch.path());
    ASSERT_TRUE(run.waitFor("child ")) << run.output();
    const auto out = run.out();
    const pid_t child = std::stoi(out.substr(out.find("child ") + 6));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run.stop(SIGTERM, std::chrono::seconds(1)), -1) << run.output();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    const auto output = run.output();
    EXPECT_NE(output.find("still running 1 s after signal 15; killed with its tree:"), std::string::npos) << output;
    EXPECT_NE(output.find(std::to_string(child) + " State:"), std::string::npos) << output;
    EXPECT_NE(output.find("sleep 30"), std::string::npos) << output;
    EXPECT_TRUE(gone(child)) << output;
}
} // namespace
