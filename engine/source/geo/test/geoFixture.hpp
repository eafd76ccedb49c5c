// Helpers of the geo tests: file reads and writes, test databases, temporary directories
// and gzip compression.
#pragma once
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <testutils/mmdb.hpp>
#include <testutils/tempDir.hpp>

namespace geo::test
{
// Files are read and written in binary mode so that database and archive bytes pass unchanged, and
// gzip builds in memory the archives that the downloader has to unpack.
inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& path, const std::string& content)
{
    // The temporary stream closes at the end of the statement, so the content can be read back
    // straight after the call.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

using testutils::TempDir;

using testutils::mmdbBytes;

// The bytes in the gzip format.
inline std::string gzip(const std::string& bytes)
{
    z_stream stream {};
    // 15 is the largest window; adding 16 makes zlib write a gzip header and trailer instead of
    // its own.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    {
        throw std::runtime_error("deflateInit2 failed");
    }
    // With room for the worst case, a single deflate call with Z_FINISH can complete the stream.
    std::string out(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    // Tested only after deflateEnd, so the stream's memory is released before the throw.
    if (status != Z_STREAM_END)
    {
        throw std::runtime_error("deflate failed");
    }
    return out;
}
} // namespace geo::test
