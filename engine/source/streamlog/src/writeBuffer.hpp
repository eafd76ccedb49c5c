// The text waiting for one write to a channel file, kept as the texts it came in.
#pragma once
#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <string>
#include <vector>

#include "lineBatch.hpp"
#include "spareTexts.hpp"

namespace streamlog
{
// The text waiting for one write to a file. A batch that goes in whole is kept
// as the text it came in, not copied: the write gathers the pieces.
class WriteBuffer
{
public:
    // A whole text, kept as it is (for its readers too, when it has any).
    void take(LineText&& text);
    // Part of a text, copied after what the buffer holds.
    void append(const std::string& text, std::size_t offset, std::size_t length);
    std::size_t size() const { return m_bytes; }
    bool empty() const { return m_bytes == 0; }
    // Writes what follows the first `from` bytes with one call; what writev answers.
    ssize_t writeFrom(int fd, std::size_t from);
    void clear();
    // The same, the texts handed to `spares` to be filled again.
    void clear(SpareTexts& spares);

private:
    std::vector<LineText> m_pieces;
    // Whether the last piece is one that append builds.
    bool m_lastCopied {false};
    std::size_t m_bytes {0};
    std::vector<iovec> m_gather;
};
} // namespace streamlog
