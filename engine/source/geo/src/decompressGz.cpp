// Decompresses a gzip archive in chunks, failing on damage, truncation or output past the limit.
#include "decompressGz.hpp"

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <zlib.h>

namespace geo
{
namespace
{
// Size of one read and of the stack buffer that takes it, so memory use stays the same however
// large the archive is.
constexpr unsigned CHUNK = 16384;

struct GzCloser
{
    // Serves the throwing paths, where the close result no longer matters. The normal path
    // releases the handle and closes it by hand to see that result.
    void operator()(gzFile_s* file) const noexcept { gzclose(file); }
};

std::string gzErrorText(gzFile file)
{
    // The text belongs to the open handle, so it is copied into a string before unwinding closes
    // the file.
    int code = Z_OK;
    const char* text = gzerror(file, &code);
    return text != nullptr ? text : "unknown error";
}
} // namespace

void decompressGz(const std::string& source, const std::string& destination, uint64_t maxBytes)
{
    // Checked before the destination is opened, as opening truncates it: a wrong name leaves an
    // existing file untouched.
    if (std::filesystem::path(source).extension() != ".gz")
    {
        throw std::runtime_error("Input file " + source + " doesn't have .gz extension");
    }
    std::ofstream out(destination, std::ios::binary | std::ios::trunc);
    if (!out)
    {
        throw std::runtime_error("Unable to create destination file: " + destination);
    }
    std::unique_ptr<gzFile_s, GzCloser> in(gzopen(source.c_str(), "rb"));
    if (!in)
    {
        throw std::runtime_error("Unable to open compressed file: " + source);
    }

    char buffer[CHUNK];
    uint64_t written = 0;
    while (true)
    {
        const int read = gzread(in.get(), buffer, CHUNK);
        if (read < 0)
        {
            throw std::runtime_error("Unable to read compressed file: " + source + ": " + gzErrorText(in.get()));
        }
        if (read == 0)
        {
            break;
        }
        written += static_cast<uint64_t>(read);
        // Tested before the chunk is written, so the file never grows past maxBytes. With maxBytes
        // 20000, a first chunk of 16384 passes and a second full one makes 32768 and throws.
        // Exactly maxBytes is accepted.
        if (maxBytes != 0 && written > maxBytes)
        {
            throw std::runtime_error("Decompressed data of " + source + " exceeds " + std::to_string(maxBytes)
                                     + " bytes");
        }
        if (!out.write(buffer, read))
        {
            throw std::runtime_error("Unable to write to destination file: " + destination);
        }
    }
    // A stream that ends early reads as a short end of data; only the close tells.
    if (gzclose(in.release()) != Z_OK)
    {
        throw std::runtime_error("Unable to read compressed file: " + source + ": unexpected end of file");
    }
    // Closing flushes the stream's buffer, so a full disk may show only here.
    out.close();
    if (!out)
    {
        throw std::runtime_error("Unable to write to destination file: " + destination);
    }
}
} // namespace geo
