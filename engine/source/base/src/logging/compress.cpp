// Gzips a rotated log file in chunks, cancellable, keeping the file's permissions.
#include <base/logging/compress.hpp>

#include <fstream>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace logging
{
void compressFile(const std::filesystem::path& input,
                  const std::string& output,
                  int32_t level,
                  const std::atomic<bool>& running)
{
    if (level < -1 || level > 9)
    {
        throw std::runtime_error("Invalid compression level: " + std::to_string(level)
                                 + ". Must be between 0 and 9.");
    }
    std::error_code ec;
    if (!std::filesystem::exists(input, ec))
    {
        throw std::runtime_error("Input file does not exist: " + input.string());
    }
    std::ifstream in(input, std::ios::binary);
    if (!in)
    {
        throw std::runtime_error("Unable to open input file: " + input.string());
    }
    // The archive is read by whom the file was: it takes the file's permissions, never wider.
    struct stat status {};
    const mode_t permissions = ::stat(input.c_str(), &status) == 0 ? status.st_mode & 0777 : 0600;
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, permissions);
    if (fd < 0 || ::fchmod(fd, permissions) != 0)
    {
        if (fd >= 0)
        {
            ::close(fd);
        }
        throw std::runtime_error("Unable to create compressed file: " + output);
    }
    const std::string mode = "wb" + std::to_string(level);
    gzFile out = ::gzdopen(fd, mode.c_str());
    if (out == nullptr)
    {
        ::close(fd);
        throw std::runtime_error("Unable to create compressed file: " + output);
    }

    std::vector<char> chunk(16384);
    while (true)
    {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto n = static_cast<unsigned>(in.gcount());
        if (n == 0)
        {
            break;
        }
        if (!running.load())
        {
            ::gzclose(out);
            std::filesystem::remove(output, ec);
            throw std::runtime_error("Compression cancelled for: " + input.string());
        }
        if (::gzwrite(out, chunk.data(), n) < static_cast<int>(n))
        {
            ::gzclose(out);
            throw std::runtime_error("Error writing to compressed file: " + output);
        }
    }
    // The close writes the last block and the trailer; a failure there leaves
    // a broken file, so the caller must keep the original.
    if (::gzclose(out) != Z_OK)
    {
        throw std::runtime_error("Error writing to compressed file: " + output);
    }
}
} // namespace logging
