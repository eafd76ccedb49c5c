// The request tests' temporary directory and whole-file reads and writes.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <testkit/temporaryDirectory.hpp>

using TempDir = testkit::TemporaryDirectory;

inline std::string readFile(const std::filesystem::path& path)
{
    // Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& path, const std::string& content)
{
    // Replaces existing content. The temporary stream closes at the end of the statement, so the
    // file is complete on return.
    std::ofstream(path, std::ios::binary) << content;
}
