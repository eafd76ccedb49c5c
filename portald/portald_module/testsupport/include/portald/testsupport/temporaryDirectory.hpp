#ifndef PORTALD_TESTSUPPORT_TEMPORARY_DIRECTORY_HPP
#define PORTALD_TESTSUPPORT_TEMPORARY_DIRECTORY_HPP

#include <filesystem>
#include <string>

namespace portald::testsupport
{

// A fresh directory under /tmp with mode 0755 (so an unprivileged child can
// reach the files in it), removed with its content at destruction.
class TemporaryDirectory
{
public:
    explicit TemporaryDirectory(const std::string& prefix);
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

} // namespace portald::testsupport

#endif // PORTALD_TESTSUPPORT_TEMPORARY_DIRECTORY_HPP
