#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace manager_config::test
{
// A fresh directory under the system's temporary directory, removed with
// everything in it at the end of the scope.
class TempDir
{
public:
    TempDir()
    {
        auto pattern = (std::filesystem::temp_directory_path() / "kelto-config-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
        {
            m_path = pattern;
        }
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }

    // Writes `content` to the relative path, creating its directories.
    std::filesystem::path write(const std::string& relative, const std::string& content) const
    {
        auto file = m_path / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

private:
    std::filesystem::path m_path;
};
} // namespace manager_config::test
