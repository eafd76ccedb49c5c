// BulkBody: a batch's action lines made in one text, its documents' texts kept where they are.
#include "bulkBody.hpp"

#include <line_format/lineFormat.hpp>

#include "jsonText.hpp"

namespace search_bridge
{
namespace
{
// The action line's texts as JSON strings; plain ones go as they are.
void appendQuoted(std::string& body, std::string_view text, bool plain)
{
    if (!plain)
    {
        base::logging::appendJsonString(body, text);
        return;
    }
    body += '"';
    body += text;
    body += '"';
}

const char* actionOpening(BulkAction action)
{
    // Both kinds of creation share the last opening. The text leaves two objects open, which build
    // closes with "}}".
    return action == BulkAction::Index    ? R"({"index":{"_index":)"
           : action == BulkAction::Delete ? R"({"delete":{"_index":)"
                                          : R"({"create":{"_index":)";
}
} // namespace

void BulkBody::closeMade(std::size_t& madeStart)
{
    // Only an empty range gets here with nothing made; it then yields no pieces.
    if (m_made.size() > madeStart)
    {
        m_spans.push_back({nullptr, madeStart, m_made.size() - madeStart});
    }
    madeStart = m_made.size();
}

void BulkBody::build(const std::vector<QueuedDocument>& batch, std::size_t begin, std::size_t end)
{
    m_made.clear();
    m_spans.clear();
    std::size_t actions = 0;
    for (std::size_t i = begin; i < end; ++i)
    {
        // Unescaped, the fixed text takes at most 35 bytes: 20 for the opening, 4 quotes, 7 before
        // the id, 3 to close and 1 line end. Escaping may need more, and then the string just
        // grows.
        actions += batch[i].index().size() + batch[i].id().size() + 48;
    }
    m_made.reserve(actions);
    // Two documents sent in place give five spans: action line, text, line end with the next
    // action line, text, last line end.
    m_spans.reserve(2 * (end - begin) + 1);
    // Documents come in runs for one index: their action lines share all before the id.
    std::string prefix;
    std::string_view prefixIndex;
    BulkAction prefixAction {};
    std::size_t madeStart = 0;
    for (std::size_t i = begin; i < end; ++i)
    {
        const auto& document = batch[i];
        // The action is compared too, since it decides both the opening and whether an id follows.
        if (prefix.empty() || document.action() != prefixAction || document.index() != prefixIndex)
        {
            prefix = actionOpening(document.action());
            appendQuoted(prefix, document.index(), document.plainAction());
            if (document.action() != BulkAction::CreateWithoutId)
            {
                prefix += R"(,"_id":)";
            }
            prefixIndex = document.index();
            prefixAction = document.action();
        }
        m_made += prefix;
        if (document.action() != BulkAction::CreateWithoutId)
        {
            appendQuoted(m_made, document.id(), document.plainAction());
        }
        m_made += "}}\n";
        if (document.action() == BulkAction::Delete)
        {
            continue;
        }
        const auto data = document.data();
        // A line break inside the document would split its NDJSON line, so the document goes into
        // the made text instead and the run stays open for the next action line.
        if (holdsLineBreak(data))
        {
            appendDocumentLine(m_made, data);
            continue;
        }
        closeMade(madeStart);
        m_spans.push_back({data.data(), 0, data.size()});
        // This line end begins the next made run, so it is sent right after the document's span.
        m_made += '\n';
    }
    closeMade(madeStart);
    point();
}

void BulkBody::point()
{
    m_pieces.clear();
    m_pieces.reserve(m_spans.size());
    m_size = 0;
    for (const auto& span : m_spans)
    {
        m_pieces.emplace_back(span.external != nullptr ? span.external : m_made.data() + span.offset, span.size);
        m_size += span.size;
    }
}
} // namespace search_bridge
