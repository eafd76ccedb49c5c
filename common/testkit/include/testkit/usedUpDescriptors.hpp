// Tests' helpers for the process's descriptors: the one holding a file, and using them all up.
#pragma once
// The test process's own descriptors: which one holds a file, and none left to open.
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace testkit
{
// The descriptor that holds the file, or -1.
inline int heldDescriptor(const std::filesystem::path& file)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    {
        std::error_code ignored;
        if (std::filesystem::read_symlink(entry.path(), ignored) == file)
        {
            return std::stoi(entry.path().filename().string());
        }
    }
    return -1;
}

// No descriptor can be opened while it lives.
class NoDescriptorLeft
{
public:
    NoDescriptorLeft()
    {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        const int lowestFree = dup(0);
        close(lowestFree);
        rlimit lowered = m_saved;
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~NoDescriptorLeft() { setrlimit(RLIMIT_NOFILE, &m_saved); }
    NoDescriptorLeft(const NoDescriptorLeft&) = delete;
    NoDescriptorLeft& operator=(const NoDescriptorLeft&) = delete;

private:
    rlimit m_saved {};
};
} // namespace testkit
