// File helpers of the content store tests: write, read and mode.
#pragma once
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <testutils/tempDir.hpp>

using testutils::TempDir;

// Creates missing parents, so a test can build a tree just by writing its files.
inline void writeText(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    // The unnamed stream closes at the end of this statement, so the next read sees the text.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string readText(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline unsigned modeOf(const std::filesystem::path& path)
{
    // status follows symbolic links; the mask leaves just the nine permission bits.
    return static_cast<unsigned>(std::filesystem::status(path).permissions()) & 0777U;
}
