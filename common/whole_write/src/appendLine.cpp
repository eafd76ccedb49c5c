// appendLine: a line appended after ending a cut last line.
#include <whole_write/appendLine.hpp>
#include <whole_write/writeWhole.hpp>

#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The file is empty or its last byte ends a line.
bool endsClean(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size == 0)
    {
        return true;
    }
    char last = '\n';
    return pread(fd, &last, 1, st.st_size - 1) != 1 || last == '\n';
}
} // namespace

bool appendLine(int fd, std::string_view line)
{
    std::string text;
    text.reserve(line.size() + 2);
    if (!endsClean(fd))
    {
        text += '\n';
    }
    text.append(line);
    text += '\n';
    const bool written = writeWhole(fd, text);
    // The lines may hold keys.
    explicit_bzero(text.data(), text.size());
    return written;
}
