// The vulnerability scanner's answer to the feed-offset request.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "vdOffsetAnswer.hpp"

// Reads each input as an offset answer; a bad one has to throw, so a result returned with ok false
// traps.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try
    {
        const auto result =
            portald::common::readVdOffsetAnswer(std::string(reinterpret_cast<const char*>(data), size));
        if (!result.ok)
        {
            __builtin_trap();
        }
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
