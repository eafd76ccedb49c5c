// Gathers whole texts and copied parts, and writes them from any byte with one writev.
#include "writeBuffer.hpp"

#include <climits>

namespace streamlog
{
void WriteBuffer::take(LineText&& text)
{
    if (text.empty())
    {
        return;
    }
    m_bytes += text.size();
    m_pieces.push_back(std::move(text));
    m_lastCopied = false;
}

void WriteBuffer::append(const std::string& text, std::size_t offset, std::size_t length)
{
    // A taken text may have readers, so nothing is appended to it: the first part after a take
    // opens a piece of its own, which later parts grow.
    if (!m_lastCopied)
    {
        m_pieces.emplace_back();
        m_lastCopied = true;
    }
    m_pieces.back().append(text, offset, length);
    m_bytes += length;
}

ssize_t WriteBuffer::writeFrom(int fd, std::size_t from)
{
    m_gather.clear();
    for (auto& piece : m_pieces)
    {
        // With pieces of 10 and 20 bytes and `from` 15, the first is skipped, leaving 5, and the
        // second goes in from its byte 5.
        if (from >= piece.size())
        {
            from -= piece.size();
            continue;
        }
        // writev refuses more than IOV_MAX pieces; the rest waits for a call with a larger `from`.
        if (m_gather.size() == IOV_MAX)
        {
            break;
        }
        m_gather.push_back({piece.data() + from, piece.size() - from});
        from = 0;
    }
    return ::writev(fd, m_gather.data(), static_cast<int>(m_gather.size()));
}

void WriteBuffer::clear(SpareTexts& spares)
{
    for (auto& piece : m_pieces)
    {
        spares.give(std::move(piece));
    }
    clear();
    spares.freeLeft();
}

void WriteBuffer::clear()
{
    m_pieces.clear();
    m_lastCopied = false;
    m_bytes = 0;
}
} // namespace streamlog
