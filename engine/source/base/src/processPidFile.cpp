// Writes the engine's pid file into its directory.
#include <base/process.hpp>

#include <cerrno>

#include <fcntl.h>

#include <fmt/format.h>

namespace base::process
{
// Creates or overwrites <name>-<pid>.pid with the pid and a newline, through system calls that the
// hooks can replace. It opens the file, fixes its mode, writes until all bytes are out and closes
// it. Success is nullopt; a failed step returns a text with the path and the cause.
std::optional<std::string>
createPidFile(const std::string& directory, const std::string& name, int pid, const ProcessSysCalls& hooks)
{
    const ProcessSysCalls calls = withDefaults(hooks);
    const std::string path = (std::filesystem::path(directory) / fmt::format("{}-{}.pid", name, pid)).string();

    const int fd = calls.open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    if (fd < 0)
    {
        return fmt::format("could not create PID file {}: {}", path, systemErrorText(errno));
    }
    // The umask may have narrowed the create mode.
    if (calls.fchmod(fd, 0640) != 0)
    {
        // errno is saved first because close may overwrite it.
        const int error = errno;
        calls.close(fd);
        return fmt::format("could not set mode 0640 on PID file {}: {}", path, systemErrorText(error));
    }

    const std::string content = fmt::format("{}\n", pid);
    size_t written = 0;
    while (written < content.size())
    {
        // A write may take only part: for "4321\n", 2 bytes taken leave 3 for the next round.
        const ssize_t n = calls.write(fd, content.data() + written, content.size() - written);
        if (n < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            const int error = errno;
            calls.close(fd);
            return fmt::format("could not write PID file {}: {}", path, systemErrorText(error));
        }
        // Without this exit a write that takes nothing would repeat forever.
        if (n == 0)
        {
            calls.close(fd);
            return fmt::format("could not write PID file {}: short write", path);
        }
        written += static_cast<size_t>(n);
    }

    if (calls.close(fd) != 0)
    {
        return fmt::format("could not close PID file {}: {}", path, systemErrorText(errno));
    }
    return std::nullopt;
}
} // namespace base::process
