/*
 * Creates a uniquely named directory on construction and deletes it with its contents on
 * destruction; if mkdtemp fails, path() stays empty, so a test has to check it before building
 * file names on it.
 */
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>

// A fresh directory under the test temporary folder, removed afterwards.
struct ScratchDir
{
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "replacing-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
        {
            root = pattern;
        }
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return root; }

    std::filesystem::path root;
};
