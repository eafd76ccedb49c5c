// testkit::PrivateMounts, a test run in a child with its own mounts over fixed paths.
#pragma once
// Tests that need the fixed credential directory run in a child process
// with a private mount namespace, so the machine's files are never touched.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testkit
{
struct PrivateMounts
{
    // Bound over the configuration directory (KELTO_CONFIG_DIR).
    std::filesystem::path configDir;
    // Files shadowed by /dev/null, so they stop being regular files.
    std::vector<std::filesystem::path> hidden;
    // Scratch space for an overlay when the configuration directory is missing.
    std::filesystem::path scratch;
};

// The mounts with every path and text worked out beforehand, so that a child
// forked from a process with other threads enters them by system calls alone:
// under the sanitizers, an allocation there can wait forever on a lock that
// another thread held at the fork.
class PreparedMounts
{
public:
    explicit PreparedMounts(const PrivateMounts& setup)
        : m_target(KELTO_CONFIG_DIR)
        , m_configDir(setup.configDir.string())
        , m_bindStep("bind " + m_target)
        , m_createStep("create " + m_target)
    {
        namespace fs = std::filesystem;
        const fs::path target(m_target);
        m_overlayDir = target.parent_path().string();
        const auto upper = setup.scratch / "upper";
        const auto work = setup.scratch / "work";
        m_overlayOptions = "lowerdir=" + m_overlayDir + ",upperdir=" + upper.string() + ",workdir=" + work.string();
        const auto prefixes = [](const fs::path& leaf, std::vector<std::string>& out)
        {
            fs::path prefix;
            for (const auto& part : leaf)
            {
                prefix /= part;
                out.push_back(prefix.string());
            }
        };
        prefixes(upper, m_scratchDirs);
        prefixes(work, m_scratchDirs);
        prefixes(target, m_targetDirs);
        for (const auto& file : setup.hidden)
        {
            m_hidden.push_back({file.string(), "hide " + file.string()});
        }
    }

    // Sets the mounts up in the calling process, which must be a fresh child:
    // nullptr on success, otherwise the failed step, with errno set.
    const char* enter() const noexcept
    {
        if (unshare(CLONE_NEWNS) != 0)
            return "unshare";
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return "make / private";
        struct stat status {};
        if (stat(m_target.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        {
            // Create the mount point inside an overlay of its parent only.
            for (const auto& dir : m_scratchDirs)
                mkdir(dir.c_str(), 0755);
            // Without overlay support the mount point is created for real; it
            // stays empty outside the namespace.
            mount("overlay", m_overlayDir.c_str(), "overlay", 0, m_overlayOptions.c_str());
            for (const auto& dir : m_targetDirs)
            {
                if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
                    return m_createStep.c_str();
            }
        }
        if (mount(m_configDir.c_str(), m_target.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return m_bindStep.c_str();
        for (const auto& [file, step] : m_hidden)
        {
            if (stat(file.c_str(), &status) == 0 && mount("/dev/null", file.c_str(), nullptr, MS_BIND, nullptr) != 0)
                return step.c_str();
        }
        return nullptr;
    }

private:
    std::string m_target;
    std::string m_configDir;
    std::string m_bindStep;
    std::string m_createStep;
    std::string m_overlayDir;
    std::string m_overlayOptions;
    std::vector<std::string> m_scratchDirs;
    std::vector<std::string> m_targetDirs;
    std::vector<std::pair<std::string, std::string>> m_hidden;
};

// Sets the mounts up in the calling process, which must be a fresh child.
// Returns an error text, empty on success.
inline std::string enterPrivateMounts(const PrivateMounts& setup)
{
    if (const char* step = PreparedMounts(setup).enter())
        return std::string(step) + ": " + std::strerror(errno);
    return {};
}

// Runs `body` in a child with the private mounts and returns what it returned
// (or the set-up error).
inline std::string inPrivateMounts(const PrivateMounts& setup, const std::function<std::string()>& body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    pid_t child = fork();
    if (child == 0)
    {
        close(fds[0]);
        auto error = enterPrivateMounts(setup);
        auto result = error.empty() ? body() : "set-up failed: " + error;
        auto written = write(fds[1], result.data(), result.size());
        _exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string output;
    char buffer[4096];
    ssize_t count;
    while ((count = read(fds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<std::size_t>(count));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return output;
}
} // namespace testkit
