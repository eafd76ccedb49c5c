// countLines, the engine benchmarks' newline count over a block with memchr, and LineCounter over a growing file.
#pragma once
// Newlines in a block, found with memchr: the outputs and bulks the benchmarks
// read run to hundreds of megabytes a second, and counting them a byte at a
// time took more than a core beside what is being measured.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

namespace verdictd::bench
{
inline uint64_t countLines(const char* data, std::size_t size)
{
    uint64_t lines = 0;
    for (const char* const end = data + size;
         data != end
         && (data = static_cast<const char*>(std::memchr(data, '\n', static_cast<std::size_t>(end - data)))) != nullptr;
         ++data)
    {
        ++lines;
    }
    return lines;
}

// Counts the lines appended to a file that only grows.
class LineCounter
{
public:
    explicit LineCounter(std::filesystem::path file)
        : m_file(std::move(file))
    {
    }

    uint64_t lines()
    {
        if (!m_in.is_open())
        {
            m_in.open(m_file, std::ios::binary);
            if (!m_in.is_open())
            {
                return 0;
            }
        }
        m_in.clear();
        char buffer[1 << 16];
        while (m_in.read(buffer, sizeof buffer) || m_in.gcount() > 0)
        {
            m_lines += countLines(buffer, static_cast<std::size_t>(m_in.gcount()));
        }
        return m_lines;
    }

private:
    std::filesystem::path m_file;
    std::ifstream m_in;
    uint64_t m_lines {0};
};
} // namespace verdictd::bench
