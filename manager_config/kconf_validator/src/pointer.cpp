// JSON pointers of the validator: tokens escaped, URI fragments decoded, pointers walked.
#include "pointer.hpp"

#include <cctype>

namespace kconf_validator
{
namespace
{
bool unreserved(unsigned char c)
{
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f')
    {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F')
    {
        return c - 'A' + 10;
    }
    return -1;
}

// Gives nothing when a "%" lacks its two hex digits. "%7E" and "%7e" both become "~".
std::optional<std::string> percentDecoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '%')
        {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: in "a%4" the "%" is at 1, and 1 + 2 reaches the
        // size of 3.
        if (i + 2 >= text.size())
        {
            return std::nullopt;
        }
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
        {
            return std::nullopt;
        }
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// A scheme is a letter followed by letters, digits, "+", "-" or "." up to a colon. "urn:x" has
// one; "a/b:c" does not, because the slash comes first.
bool hasScheme(std::string_view uri)
{
    if (uri.empty() || !std::isalpha(static_cast<unsigned char>(uri[0])))
    {
        return false;
    }
    for (const char c : uri)
    {
        if (c == ':')
        {
            return true;
        }
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
        {
            return false;
        }
    }
    return false;
}
} // namespace

// Works in one pass over the input, so the "~" it writes is not escaped again: "a/~b" becomes
// "a~1~0b".
std::string escapeToken(std::string_view token)
{
    std::string out;
    out.reserve(token.size());
    for (const char c : token)
    {
        if (c == '~')
        {
            out += "~0";
        }
        else if (c == '/')
        {
            out += "~1";
        }
        else
        {
            out += c;
        }
    }
    return out;
}

// Expects tokens already escaped, since "/" is kept as the separator. "/a b" becomes "#/a%20b",
// and a multi-byte character is encoded byte by byte.
std::string uriFragment(std::string_view pointerText)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "#";
    for (const char ch : pointerText)
    {
        const auto c = static_cast<unsigned char>(ch);
        if (unreserved(c) || c == '/')
        {
            out += ch;
        }
        else
        {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

// Percent-decoding comes before the split, so "%2F" separates tokens while "~1" puts a slash
// inside one. An empty fragment gives no tokens, meaning the root; "/" gives one empty token;
// "foo" gives nothing.
std::optional<std::vector<std::string>> fragmentTokens(std::string_view fragment)
{
    const auto decoded = percentDecoded(fragment);
    if (!decoded)
    {
        return std::nullopt;
    }
    std::vector<std::string> tokens;
    if (decoded->empty())
    {
        return tokens;
    }
    if ((*decoded)[0] != '/')
    {
        return std::nullopt;
    }
    std::string token;
    // Runs one step past the end so that the last token is pushed too.
    for (std::size_t i = 1; i <= decoded->size(); ++i)
    {
        if (i == decoded->size() || (*decoded)[i] == '/')
        {
            tokens.push_back(std::move(token));
            token.clear();
            continue;
        }
        const char c = (*decoded)[i];
        if (c != '~')
        {
            token += c;
            continue;
        }
        if (i + 1 >= decoded->size() || ((*decoded)[i + 1] != '0' && (*decoded)[i + 1] != '1'))
        {
            return std::nullopt;
        }
        // Steps over the digit and does not rescan the result, so "~01" becomes "~1" and not "/".
        token += (*decoded)[++i] == '0' ? '~' : '/';
    }
    return tokens;
}

// The result points into root's own tree and lives no longer than it. No tokens lead back to root
// itself.
const rapidjson::Value* resolveTokens(const rapidjson::Value& root, const std::vector<std::string>& tokens)
{
    const rapidjson::Value* current = &root;
    for (const auto& token : tokens)
    {
        if (current->IsObject())
        {
            const auto member =
                current->FindMember(rapidjson::Value(rapidjson::StringRef(token.data(), token.size())));
            if (member == current->MemberEnd())
            {
                return nullptr;
            }
            current = &member->value;
        }
        else if (current->IsArray())
        {
            // An index is plain digits without a leading zero: "0" passes, "01" and "-" do not. At
            // most nine digits means stoul cannot throw and the value fits SizeType.
            if (token.empty() || token.size() > 9 || (token.size() > 1 && token[0] == '0')
                || token.find_first_not_of("0123456789") != std::string::npos)
            {
                return nullptr;
            }
            const auto index = std::stoul(token);
            if (index >= current->Size())
            {
                return nullptr;
            }
            current = &(*current)[static_cast<rapidjson::SizeType>(index)];
        }
        else
        {
            return nullptr;
        }
    }
    return current;
}

// The inverse of the split in fragmentTokens, without percent-encoding: "a/b" and "c" give
// "/a~1b/c", and no tokens give an empty string.
std::string pointerFromTokens(const std::vector<std::string>& tokens)
{
    std::string out;
    for (const auto& token : tokens)
    {
        out += '/';
        out += escapeToken(token);
    }
    return out;
}

std::string withoutFragment(std::string_view uri)
{
    return std::string(uri.substr(0, uri.find('#')));
}

std::string resolveUri(std::string_view base, std::string_view reference)
{
    if (hasScheme(reference))
    {
        return std::string(reference);
    }
    const auto document = withoutFragment(base);
    if (reference.empty())
    {
        return document;
    }
    if (reference[0] == '#')
    {
        return document + std::string(reference);
    }
    const auto schemeEnd = document.find("://");
    // Has to be tested before the single slash, which would also match. Only the base's scheme and
    // colon are kept.
    if (reference.substr(0, 2) == "//")
    {
        return schemeEnd == std::string::npos ? std::string(reference)
                                               : document.substr(0, schemeEnd + 1) + std::string(reference);
    }
    if (reference[0] == '/')
    {
        if (schemeEnd == std::string::npos)
        {
            return std::string(reference);
        }
        const auto pathStart = document.find('/', schemeEnd + 3);
        // When the base has no path, pathStart is npos and substr keeps the whole of it.
        return document.substr(0, pathStart) + std::string(reference);
    }
    const auto lastSlash = document.rfind('/');
    if (lastSlash == std::string::npos || (schemeEnd != std::string::npos && lastSlash < schemeEnd + 3))
    {
        return schemeEnd == std::string::npos ? std::string(reference) : document + "/" + std::string(reference);
    }
    return document.substr(0, lastSlash + 1) + std::string(reference);
}
} // namespace kconf_validator
