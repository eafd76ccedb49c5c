// HeldLogFile, the log file a daemon's writer keeps open from line to line.
#pragma once
// A log file held open: a line still reaches it when no descriptor is left, and a file that was
// rotated or replaced under its path is let go for the one the path now names.
#include <functional>
#include <string_view>

#include <sys/types.h>

#include <whole_write/writeWhole.hpp>

class HeldLogFile
{
public:
    // Opens the path for appending by the writer's rules: a descriptor, or -1 with errno.
    using Open = std::function<int(const char* path)>;

    explicit constexpr HeldLogFile(const char* path)
        : m_path(path)
    {
    }

    // Appends to the file the path names; the caller serialises the calls.
    void append(std::string_view data, const Open& open);
    void close();

private:
    bool stillHeld() const;
    bool pathNamesHeld() const;
    bool reopen(const Open& open);

    const char* m_path;
    int m_fd {-1};
    dev_t m_device {0};
    ino_t m_inode {0};
};
