// The NDJSON document lines of a bulk and the plain-text check of its action lines.
#include "jsonText.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#include <search_bridge/indexerConnectorException.hpp>

namespace search_bridge
{
bool holdsLineBreak(std::string_view document)
{
    // Serialised documents hold none: looked for fast.
    return std::memchr(document.data(), '\n', document.size()) != nullptr
           || std::memchr(document.data(), '\r', document.size()) != nullptr;
}

void appendDocumentLine(std::string& out, std::string_view document)
{
    // Remembers where this document begins, so the replacement leaves the line ends of earlier
    // lines in `out` alone.
    const std::size_t start = out.size();
    out += document;
    if (holdsLineBreak(document))
    {
        std::replace_if(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(),
                        [](char c) { return c == '\n' || c == '\r'; }, ' ');
    }
    out += '\n';
}

bool isPlainJsonText(std::string_view text)
{
    // Sixteen bytes a step without a branch on each: it runs for every queued document.
    using Bytes = unsigned char __attribute__((vector_size(16)));
    // The bytes are unsigned, so UTF-8 bytes from 0x80 up count as above 0x7e and fail. A
    // comparison sets a failing byte to 0xFF and leaves the others 0.
    const auto bad = [](Bytes c) { return Bytes((c < 0x20) | (c > 0x7e) | (c == '"') | (c == '\\')); };
    const auto at = [&text](std::size_t offset)
    {
        Bytes chunk;
        std::memcpy(&chunk, text.data() + offset, sizeof(chunk));
        return chunk;
    };
    Bytes found {};
    if (text.empty())
    {
        return true;
    }
    if (text.size() < sizeof(Bytes))
    {
        // The filler must itself pass the check: zero bytes are below 0x20 and would fail every
        // short text. Loading sixteen bytes straight from the text would read past its end.
        Bytes padded = Bytes {} + 'a';
        std::memcpy(&padded, text.data(), text.size());
        found = bad(padded);
    }
    else
    {
        // For 40 bytes the loop looks at offsets 0 and 16, and the load after it covers 24 to 39.
        // For exactly 16 the loop does nothing and that last load covers them.
        for (std::size_t i = 0; i + sizeof(Bytes) < text.size(); i += sizeof(Bytes))
        {
            found |= bad(at(i));
        }
        // The last sixteen, overlapping what the loop looked at.
        found |= bad(at(text.size() - sizeof(Bytes)));
    }
    // Folds the sixteen flags into two integers: one nonzero byte anywhere makes the result false.
    std::uint64_t halves[2];
    std::memcpy(halves, &found, sizeof(halves));
    return (halves[0] | halves[1]) == 0;
}

std::string escapeSegment(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Taken as unsigned char because isalnum is undefined for negative values and the shift must
    // give an index from 0 to 15. Encoding goes byte by byte: '/' becomes %2F and a two-byte UTF-8
    // letter becomes two escapes.
    for (const unsigned char c : text)
    {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '*')
        {
            out.push_back(static_cast<char>(c));
        }
        else
        {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

std::string dumpBody(const nlohmann::json& body)
{
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json readAnswer(const HttpResponse& response, const std::string& operation)
{
    if (response.status < 200 || response.status >= 300)
    {
        // What the operator does about a refused login.
        const std::string hint = response.status == 401 || response.status == 403
                                     ? " (store the indexer's login in the key store: kelto-manager-keystore -f "
                                       "indexer -k username|password)"
                                     : "";
        throw IndexerConnectorException(operation + " failed with HTTP status " + std::to_string(response.status)
                                            + ": " + describeErrorBody(response.body) + hint,
                                        response.status == 429 ? IndexerConnectorException::RetryBudgetExhausted
                                                               : IndexerConnectorException::Other,
                                        response.status);
    }
    // With exceptions off, unparsable text gives a discarded value, which is not an object; it
    // fails the same check as a valid array or number.
    auto parsed = nlohmann::json::parse(response.body, nullptr, false);
    if (!parsed.is_object())
    {
        throw IndexerConnectorException(operation + " returned an unreadable answer", IndexerConnectorException::Other,
                                        response.status);
    }
    return parsed;
}
} // namespace search_bridge
