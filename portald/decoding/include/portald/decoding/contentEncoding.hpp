// ContentEncoding and its parser in contentEncoding.cpp, for IBodyDecoder and its callers.
#pragma once
// The content encodings agents may send, as the body decoder takes them.

#include <optional>
#include <string_view>

namespace portald::decoding
{

enum class ContentEncoding : int
{
    identity = 0,
    zstd = 1,
    unsupported = 2,
};

/// No header: identity; "zstd" in any letter case: zstd; anything else,
/// the empty text and blanks around "zstd" included: unsupported.
ContentEncoding parseContentEncoding(std::optional<std::string_view> header);

} // namespace portald::decoding
