// Reads a request's Content-Encoding header into the encodings the body decoder knows.
#include "portald/decoding/contentEncoding.hpp"

namespace portald::decoding
{

// Only an absent header means identity. A present one that does not spell zstd, even an empty one
// or "identity", is unsupported.
ContentEncoding parseContentEncoding(std::optional<std::string_view> header)
{
    if (!header)
    {
        return ContentEncoding::identity;
    }
    constexpr std::string_view kZstd = "zstd";
    // Equal lengths let the loop index both strings, and rule out padding and lists such as
    // "zstd,gzip".
    if (header->size() != kZstd.size())
    {
        return ContentEncoding::unsupported;
    }
    for (std::size_t i = 0; i < kZstd.size(); ++i)
    {
        char c = (*header)[i];
        if (c >= 'A' && c <= 'Z')
        {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != kZstd[i])
        {
            return ContentEncoding::unsupported;
        }
    }
    return ContentEncoding::zstd;
}

} // namespace portald::decoding
