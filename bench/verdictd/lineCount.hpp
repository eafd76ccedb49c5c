// countLines, the engine benchmarks' newline count over a block with memchr.
#pragma once
// Newlines in a block, found with memchr: the outputs and bulks the benchmarks
// read run to hundreds of megabytes a second, and counting them a byte at a
// time took more than a core beside what is being measured.
#include <cstddef>
#include <cstdint>
#include <cstring>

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
} // namespace verdictd::bench
