// runProgram, kelto-manager-conf's tests running the program with its output collected.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <testkit/privateMounts.hpp>
#include <testkit/spawn.hpp>
#include "temp_dir.hpp"

namespace conf_tool::test
{
struct Outcome
{
    int status = -1;
    std::string out;
    std::string err;
};

struct Invocation
{
    std::vector<std::string> arguments;
    // KELTO_MANAGER_HOME; unset when empty.
    std::optional<std::string> homeVariable;
    std::optional<testkit::PrivateMounts> mounts;
};

inline std::string slurp(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Runs `program` as a child process and collects its exit status and output.
inline Outcome runProgram(const std::filesystem::path& program, const Invocation& invocation, const std::filesystem::path& scratch)
{
    testkit::ChildLaunch child;
    child.program = program.string();
    child.arguments = invocation.arguments;
    child.environment = testkit::environmentWithHome(invocation.homeVariable.value_or(""));
    child.workingDirectory = std::filesystem::current_path();
    child.mounts = invocation.mounts;
    child.standardOutput = scratch / "stdout";
    child.standardError = scratch / "stderr";
    int status = 0;
    waitpid(testkit::spawn(child), &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(child.standardOutput), slurp(child.standardError)};
}

// A manager home in a temporary directory holding a copy of the tool in bin/.
class ToolHome
{
public:
    ToolHome()
    {
        std::filesystem::create_directories(m_dir.path() / "home/bin");
        std::filesystem::copy_file(KELTO_CONF_TOOL, program());
    }

    std::filesystem::path home() const { return m_dir.path() / "home"; }
    std::filesystem::path program() const { return home() / "bin/kelto-manager-conf"; }
    const manager_config::test::TempDir& dir() const { return m_dir; }

    Outcome run(const Invocation& invocation) const { return runProgram(program(), invocation, m_dir.path()); }
    Outcome run(const std::vector<std::string>& arguments) const { return run(Invocation {arguments, {}, {}}); }

private:
    manager_config::test::TempDir m_dir;
};
} // namespace conf_tool::test
