#pragma once
#include <fcntl.h>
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
    auto outFile = scratch / "stdout";
    auto errFile = scratch / "stderr";
    pid_t child = fork();
    if (child == 0)
    {
        int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        if (invocation.mounts)
        {
            auto error = testkit::enterPrivateMounts(*invocation.mounts);
            if (!error.empty())
            {
                (void)!write(STDERR_FILENO, error.data(), error.size());
                _exit(127);
            }
        }
        unsetenv("KELTO_MANAGER_HOME");
        if (invocation.homeVariable)
        {
            setenv("KELTO_MANAGER_HOME", invocation.homeVariable->c_str(), 1);
        }
        std::vector<char*> argv {const_cast<char*>(program.c_str())};
        for (const auto& argument : invocation.arguments)
        {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(126);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(outFile), slurp(errFile)};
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
