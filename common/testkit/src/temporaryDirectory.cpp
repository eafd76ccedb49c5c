// TemporaryDirectory: making it under /tmp, removing it, and a death test child's end.
#include "testkit/temporaryDirectory.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <stdlib.h>

namespace testkit
{
namespace
{
// Set only in a process gtest started again to run one death test.
bool inReexecutedChild()
{
    return !GTEST_FLAG_GET(internal_run_death_test).empty();
}

std::vector<std::filesystem::path>& childDirectories()
{
    static std::vector<std::filesystem::path> paths;
    return paths;
}

void removeChildDirectories()
{
    std::error_code ignored;
    for (const auto& path : childDirectories())
    {
        std::filesystem::remove_all(path, ignored);
    }
    childDirectories().clear();
}

void keepUntilExit(const std::filesystem::path& path)
{
    childDirectories().push_back(path);
    // Registered after the list is built, so it runs before the list is destroyed.
    [[maybe_unused]] static const int registered = std::atexit(removeChildDirectories);
}
} // namespace

TemporaryDirectory::TemporaryDirectory(const std::string& prefix)
{
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
    {
        throw std::runtime_error("cannot create a temporary directory");
    }
    m_path = name.data();
    std::filesystem::permissions(m_path, std::filesystem::perms(0755));
    if (inReexecutedChild())
    {
        keepUntilExit(m_path);
    }
}

TemporaryDirectory::~TemporaryDirectory()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
    if (inReexecutedChild())
    {
        std::erase(childDirectories(), m_path);
    }
}

std::filesystem::path TemporaryDirectory::write(const std::string& relative, const std::string& content) const
{
    auto file = m_path / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file;
}

void endChild(int status)
{
    removeChildDirectories();
    std::_Exit(status);
}

} // namespace testkit
