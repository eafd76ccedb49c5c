// splitCompact: size, two dots and canonical base64url parts of a compact token.
#include <jwt_profile/compactParts.hpp>

#include <jwt_profile/base64Url.hpp>

namespace jwt_profile::v1
{

// Finds the two dots, cuts the token into views and checks the encoding of the parts, writing to
// out only when everything holds. The views point into the caller's text, which must outlive them.
bool splitCompact(std::string_view token, CompactParts& out)
{
    if (token.empty() || token.size() > kMaxTokenBytes)
    {
        return false;
    }
    const auto first = token.find('.');
    if (first == std::string_view::npos || first + 1 == token.size())
    {
        return false;
    }
    const auto second = token.find('.', first + 1);
    // A token that ends in its second dot gets past this test, and its empty signature then fails
    // the 32-byte check.
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    {
        return false;
    }
    const auto header = token.substr(0, first);
    const auto payload = token.substr(first + 1, second - first - 1);
    const auto signature = token.substr(second + 1);
    if (header.empty() || payload.empty() || !isCanonicalBase64Url(header) || !isCanonicalBase64Url(payload)
        || !isCanonicalBase64UrlOf(signature, kSignatureBytes))
    {
        return false;
    }
    out = CompactParts {header, payload, signature, token.substr(0, second)};
    return true;
}

} // namespace jwt_profile::v1
