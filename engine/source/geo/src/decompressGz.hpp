// Declares the bounded gzip decompression of downloaded database archives.
#pragma once
#include <cstdint>
#include <string>

namespace geo
{
// Decompresses the gzip file source (its extension must be ".gz") into
// destination. A damaged or truncated archive, or output past maxBytes
// (0: no limit), throws std::runtime_error instead of passing for complete.
void decompressGz(const std::string& source, const std::string& destination, uint64_t maxBytes = 0);
} // namespace geo
