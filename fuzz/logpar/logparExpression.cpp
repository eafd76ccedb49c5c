// Parse patterns from decoders compiled into parsers.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "logparFixture.hpp"

// Compiles each input as a pattern with the shared compiler and drops the result; a standard
// exception counts as an ordinary refusal.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try
    {
        fuzzLogpar().build(text);
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
