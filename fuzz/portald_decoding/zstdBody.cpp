// Request bodies as agents send them with Content-Encoding zstd; the charges
// are checked against the output so a miscount shows up as a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "portald/decoding/zstdDecode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A cap keeps a hostile frame from asking for more than the fuzzer's memory.
    constexpr std::uint64_t kCap = 16 << 20;
    std::uint64_t approved = 0;
    int workspaceCalls = 0;
    const std::function<bool(std::uint64_t)> workspace = [&](std::uint64_t) { return ++workspaceCalls == 1; };
    const std::function<bool(std::uint64_t)> grow = [&](std::uint64_t n)
    {
        if (n > kCap - approved)
        {
            return false;
        }
        approved += n;
        return true;
    };
    const auto result = portald::common::zstdDecode(
        std::string_view(reinterpret_cast<const char*>(data), size), workspace, grow);
    if (workspaceCalls > 1)
    {
        std::abort();
    }
    if (const auto* decoded = std::get_if<std::string>(&result); decoded != nullptr && decoded->size() > approved)
    {
        std::abort();
    }
    return 0;
}
