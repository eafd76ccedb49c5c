// The buffered line reader over a descriptor that skips lines past its bound.
#include "boundedLineReader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <unistd.h>

namespace api::ioccrud
{
namespace
{
// Size of one read, independent of the line bound: a line may span several chunks.
constexpr std::size_t kChunk = 64 * 1024;
} // namespace

BoundedLineReader::BoundedLineReader(int fd, std::size_t maxLine)
    : m_fd(fd)
    , m_maxLine(maxLine)
    , m_buffer(kChunk)
{
}

BoundedLineReader::~BoundedLineReader()
{
    ::close(m_fd);
}

bool BoundedLineReader::fill()
{
    while (true)
    {
        const auto got = ::read(m_fd, m_buffer.data(), m_buffer.size());
        // A signal can interrupt the read before any byte arrives; that is neither an error nor
        // the end of the file.
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got < 0)
        {
            throw std::runtime_error(std::string("Failed to read file: ") + std::strerror(errno));
        }
        // Overwrites the buffer from its start, so fill may be called only when m_begin equals
        // m_end.
        m_begin = 0;
        m_end = static_cast<std::size_t>(got);
        return got > 0;
    }
}

BoundedLineReader::Read BoundedLineReader::next(std::string& line)
{
    line.clear();
    bool tooLong = false;
    bool any = false;
    while (true)
    {
        if (m_begin == m_end && !fill())
        {
            // Separates a last line without a newline from the real end: "a\nb" gives "a", "b",
            // END, and "a\n" gives "a", END.
            if (!any)
            {
                return Read::END;
            }
            break;
        }
        any = true;
        const auto* start = m_buffer.data() + m_begin;
        const auto* stop = m_buffer.data() + m_end;
        const auto* newline = std::find(start, stop, '\n');
        const auto length = static_cast<std::size_t>(newline - start);
        if (!tooLong)
        {
            // With a bound of 5, "abc" ending one chunk and "def" starting the next make 6, so the
            // line is dropped; exactly 5 is kept. Later pieces are only skipped, which keeps
            // memory bounded.
            if (line.size() + length > m_maxLine)
            {
                tooLong = true;
                line.clear();
            }
            else
            {
                line.append(start, length);
            }
        }
        m_begin += length;
        if (newline != stop)
        {
            ++m_begin;
            break;
        }
    }
    return tooLong ? Read::TOO_LONG : Read::LINE;
}
} // namespace api::ioccrud
