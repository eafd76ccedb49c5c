// readFile, the configuration file read under its size cap.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include <manager_config/manager_config.hpp>

namespace manager_config
{
// Reads the whole file into a string, or returns an error whose message names the path. The size
// is asked for first, so a file over the cap is refused before it is opened.
std::variant<std::string, Error> readFile(const std::filesystem::path& path)
{
    const auto shown = path.string();
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    if (error)
    {
        // The second code arises when a parent in the path is a regular file, which counts as not
        // found too.
        if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
        {
            return Error {"", "configuration file not found: " + shown};
        }
        return Error {"", "configuration file cannot be read: " + shown + ": " + error.message()};
    }
    if (size > kMaxConfigSize)
    {
        return Error {"", "configuration file larger than " + std::to_string(kMaxConfigSize) + " bytes: " + shown};
    }

    // Cleared so that a value left by an earlier call is not reported as the reason.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        // Saved at once, because building the message may change errno.
        int reason = errno;
        return Error {"",
                      "configuration file cannot be read: " + shown + ": "
                          + (reason != 0 ? std::strerror(reason) : "cannot open the file")};
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
} // namespace manager_config
