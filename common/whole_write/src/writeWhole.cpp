// writeWhole: the write loop over short writes and EINTR.
#include <whole_write/writeWhole.hpp>

#include <cerrno>

#include <unistd.h>

// Each pass cuts the bytes just taken off the front of the view, so 4 of 10 written leaves 6;
// empty data returns true without a write.
bool writeWhole(int fd, std::string_view data)
{
    while (!data.empty())
    {
        const ssize_t written = write(fd, data.data(), data.size());
        if (written < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}
