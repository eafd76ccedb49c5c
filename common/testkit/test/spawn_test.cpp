// Tests of testkit::spawn: the child's arguments, environment, directory and streams, and
// a failing step before the exec.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string>

#include <testkit/spawn.hpp>
#include <testkit/temporaryDirectory.hpp>

namespace
{
std::string slurp(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

int exitStatus(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The program gets its arguments, the environment given (KELTO_MANAGER_HOME replaced), its working directory
// and its streams; a second run appends its standard error when asked to and replaces its output.
TEST(Spawn, TheChildGetsItsArgumentsEnvironmentDirectoryAndStreams)
{
    testkit::TemporaryDirectory dir("testkit-spawn");
    setenv("KELTO_MANAGER_HOME", "/elsewhere", 1);
    testkit::ChildLaunch child;
    child.program = "/bin/sh";
    child.arguments = {"-c", "echo \"$1 $KELTO_MANAGER_HOME $(pwd)\"; echo said >&2; exit 3", "sh", "first"};
    child.environment = testkit::environmentWithHome("/home-of-test");
    child.workingDirectory = dir.path();
    child.standardOutput = dir.path() / "out";
    child.standardError = dir.path() / "err";
    EXPECT_EQ(exitStatus(testkit::spawn(child)), 3);
    child.appendStandardError = true;
    EXPECT_EQ(exitStatus(testkit::spawn(child)), 3);
    unsetenv("KELTO_MANAGER_HOME");
    EXPECT_EQ(slurp(dir.path() / "out"), "first /home-of-test " + dir.path().string() + "\n");
    EXPECT_EQ(slurp(dir.path() / "err"), "said\nsaid\n");
}

// A child that does not reach its program says which step stopped it by its status.
TEST(Spawn, AStepThatFailsBeforeTheProgramEndsTheChildWithItsOwnStatus)
{
    testkit::TemporaryDirectory dir("testkit-spawn");
    const struct
    {
        const char* step;
        void (*arrange)(testkit::ChildLaunch&, const std::filesystem::path&);
        int status;
    } cases[] {
        {"a missing program", [](testkit::ChildLaunch& c, const std::filesystem::path&) { c.program = "/nonexistent"; },
         testkit::kExecFailed},
        {"a missing working directory",
         [](testkit::ChildLaunch& c, const std::filesystem::path& d) { c.workingDirectory = d / "missing"; },
         testkit::kSetUpFailed},
        {"an output file that cannot be made",
         [](testkit::ChildLaunch& c, const std::filesystem::path& d) { c.standardError = d / "missing/err"; },
         testkit::kSetUpFailed},
        {"a refused step before the exec",
         [](testkit::ChildLaunch& c, const std::filesystem::path&) { c.beforeExec = [] { return false; }; },
         testkit::kBeforeExecFailed},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.step);
        testkit::ChildLaunch child;
        child.program = "/bin/true";
        test.arrange(child, dir.path());
        EXPECT_EQ(exitStatus(testkit::spawn(child)), test.status);
    }
}
} // namespace
