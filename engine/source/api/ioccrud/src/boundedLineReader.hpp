// Reads an IOC import file line by line with a bound on line length, for the import task.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace api::ioccrud
{
// Lines of an open descriptor, which it owns and closes. A line longer than
// the bound is skipped up to its end and reported as too long.
class BoundedLineReader
{
public:
    enum class Read
    {
        LINE,
        TOO_LONG,
        END
    };

    BoundedLineReader(int fd, std::size_t maxLine);
    ~BoundedLineReader();
    BoundedLineReader(const BoundedLineReader&) = delete;
    BoundedLineReader& operator=(const BoundedLineReader&) = delete;

    // The next line without its "\n"; the last one need not end with it.
    // std::runtime_error when reading fails.
    Read next(std::string& line);

private:
    // False at the end of the file.
    bool fill();

    int m_fd;
    std::size_t m_maxLine;
    std::vector<char> m_buffer;
    std::size_t m_begin {0};
    std::size_t m_end {0};
};
} // namespace api::ioccrud
