#include "jsonText.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <search_bridge/indexerConnectorException.hpp>

namespace search_bridge
{
void appendDocumentLine(std::string& out, std::string_view document)
{
    const std::size_t start = out.size();
    out += document;
    // Serialised documents hold no line break: look fast, replace only when one is there.
    if (std::memchr(document.data(), '\n', document.size()) != nullptr
        || std::memchr(document.data(), '\r', document.size()) != nullptr)
    {
        std::replace_if(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(),
                        [](char c) { return c == '\n' || c == '\r'; }, ' ');
    }
    out += '\n';
}

std::string escapeSegment(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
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
    auto parsed = nlohmann::json::parse(response.body, nullptr, false);
    if (!parsed.is_object())
    {
        throw IndexerConnectorException(operation + " returned an unreadable answer", IndexerConnectorException::Other,
                                        response.status);
    }
    return parsed;
}
} // namespace search_bridge
