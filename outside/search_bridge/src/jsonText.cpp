#include "jsonText.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <search_bridge/indexerConnectorException.hpp>

namespace search_bridge
{
void appendQuoted(std::string& out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    const auto plain = [](unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; };
    if (std::all_of(text.begin(), text.end(), plain))
    {
        out += text;
        out.push_back('"');
        return;
    }
    for (const unsigned char c : text)
    {
        if (c == '"' || c == '\\')
        {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        }
        else if (c < 0x20)
        {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
        else
        {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
}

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
        throw IndexerConnectorException(operation + " failed with HTTP status " + std::to_string(response.status)
                                            + ": " + describeErrorBody(response.body),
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
