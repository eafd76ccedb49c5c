#include "portald/testsupport/temporaryDirectory.hpp"

#include <stdexcept>
#include <system_error>
#include <vector>

#include <stdlib.h>

namespace portald::testsupport
{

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
}

TemporaryDirectory::~TemporaryDirectory()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

} // namespace portald::testsupport
