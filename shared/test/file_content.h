// Whole-file writes and reads for the file, folder, merge and compression tests.
#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// Whole files as bytes, for tests.
inline void put(const std::filesystem::path& path, const std::string& content)
{
    if (path.has_parent_path())
    {
        std::filesystem::create_directories(path.parent_path());
    }
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string get(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
