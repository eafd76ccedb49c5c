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

// Sets the mounts up in the calling process, which must be a fresh child.
// Returns an error text, empty on success.
inline std::string enterPrivateMounts(const PrivateMounts& setup)
{
    namespace fs = std::filesystem;
    auto failed = [](const std::string& what) { return what + ": " + std::strerror(errno); };
    if (unshare(CLONE_NEWNS) != 0)
        return failed("unshare");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failed("make / private");

    const fs::path target(KELTO_CONFIG_DIR);
    if (!fs::is_directory(target))
    {
        // Create the mount point inside an overlay of its parent only.
        auto upper = setup.scratch / "upper";
        auto work = setup.scratch / "work";
        fs::create_directories(upper);
        fs::create_directories(work);
        auto options = "lowerdir=" + target.parent_path().string() + ",upperdir=" + upper.string()
                       + ",workdir=" + work.string();
        // Without overlay support the mount point is created for real; it
        // stays empty outside the namespace.
        mount("overlay", target.parent_path().c_str(), "overlay", 0, options.c_str());
        std::error_code error;
        fs::create_directories(target, error);
        if (error)
            return "create " + target.string() + ": " + error.message();
    }
    if (mount(setup.configDir.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return failed("bind " + target.string());
    for (const auto& file : setup.hidden)
    {
        if (fs::exists(file) && mount("/dev/null", file.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return failed("hide " + file.string());
    }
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
