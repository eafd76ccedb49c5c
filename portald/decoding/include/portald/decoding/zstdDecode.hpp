// The zstd decode of zstdDecode.cpp, called by bodyDecoder.cpp and zstdDecodeTest.
#pragma once
// The zstd decoder beneath the body decoder, apart so its limits are tested alone.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace portald::common
{

enum class ZstdDecodeError : int
{
    /// Not exactly one complete, well-formed frame, or the decoder could not be set up.
    Malformed = 0,
    /// Window over 8 MiB, or a charge refused.
    LimitExceeded = 1,
};

using ZstdDecodeResult = std::variant<std::string, ZstdDecodeError>;

/// Decodes exactly one zstd frame. Memory is asked of the caller first:
/// `chargeWorkspace` once with the decoder's buffer size, `chargeOutputGrowth`
/// with each increment of the output beyond what it approved so far. Both must
/// be callable; a refusal must leave nothing charged. Throws only on
/// allocation failure.
ZstdDecodeResult zstdDecode(std::string_view input,
                            const std::function<bool(uint64_t)>& chargeWorkspace,
                            const std::function<bool(uint64_t)>& chargeOutputGrowth);

} // namespace portald::common
