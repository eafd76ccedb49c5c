// sha256Hex and rfc3339Utc of textFormats.cpp, for the CA and TLS documents.
#pragma once
// Text forms of digests and times for the CA and TLS documents.

#include <cstdint>
#include <string>
#include <string_view>

namespace portald::http
{

// 64 lowercase hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

// UTC as "%Y-%m-%dT%H:%M:%SZ"; empty when the time cannot be converted.
std::string rfc3339Utc(int64_t seconds);

} // namespace portald::http
