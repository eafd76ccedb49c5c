// testkit::TemporaryDirectory, a test's fresh directory under /tmp, removed with its content.
#pragma once

#include <filesystem>
#include <string>

namespace testkit
{

// A fresh directory under /tmp with mode 0755 (so an unprivileged child can
// reach the files in it), removed with its content at destruction. Under /tmp
// rather than $TMPDIR so socket paths in it stay short. A threadsafe death
// test's child is a new process that builds its own and ends without
// unwinding: its directories go when it exits, or through endChild.
class TemporaryDirectory
{
public:
    explicit TemporaryDirectory(const std::string& prefix = "kelto-test");
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }
    std::string file(const std::string& name) const { return *this / name; }

    // Writes content to the relative path, creating its directories.
    std::filesystem::path write(const std::string& relative, const std::string& content) const;

private:
    std::filesystem::path m_path;
};

// Ends a death test's child at once with status, without the exit handlers,
// after removing the directories a re-executed child made.
[[noreturn]] void endChild(int status);

} // namespace testkit
