#pragma once
// A daemon's log file held open: a line still reaches it when no descriptor is left, and a
// file that was rotated or replaced under its path is let go for the one the path now names.
#include <string_view>

#include <sys/types.h>

// Writes all of it unless the descriptor fails.
bool writeWhole(int fd, std::string_view data);

class HeldLogFile
{
public:
    explicit constexpr HeldLogFile(const char* path)
        : m_path(path)
    {
    }

    // Appends to the file the path names; the caller serialises the calls.
    void append(std::string_view data);
    void close();

    // The one warning about an unsafe file is given again after this.
    static void resetWarning();

private:
    bool stillHeld() const;
    bool pathNamesHeld() const;
    bool reopen();

    const char* m_path;
    int m_fd {-1};
    dev_t m_device {0};
    ino_t m_inode {0};
};
