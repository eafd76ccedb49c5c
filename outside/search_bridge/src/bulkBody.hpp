// BulkBody, a bulk's NDJSON body as the pieces it is sent in.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "documentQueue.hpp"

namespace search_bridge
{
// A bulk's NDJSON body, an action line and the document on one line for each entry, kept as
// pieces: the action lines and line ends are made here, the documents are their queued texts,
// not copied. The pieces point into the batch it was built from, which must neither change
// nor go away while they are in use.
class BulkBody
{
public:
    void build(const std::vector<QueuedDocument>& batch, std::size_t begin, std::size_t end);
    const std::vector<std::string_view>& pieces() const { return m_pieces; }
    std::size_t size() const { return m_size; }

private:
    // A piece of m_made (external null) or a document's own text.
    struct Span
    {
        const char* external;
        std::size_t offset;
        std::size_t size;
    };

    void closeMade(std::size_t& madeStart);
    // The pieces over the spans, once m_made is whole: it may move while it grows.
    void point();

    // Kept from one bulk to the next: their memory is not allocated again each time.
    std::string m_made;
    std::vector<Span> m_spans;
    std::vector<std::string_view> m_pieces;
    std::size_t m_size {0};
};
} // namespace search_bridge
