// The "ip" member of POST /enroll bodies.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <portald/enrollment/enrollmentFields.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace portald::enrollment;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto stored = normalizeEnrollmentIp(text))
    {
        // The stored form reads back as itself.
        if (normalizeEnrollmentIp(*stored) != stored)
        {
            __builtin_trap();
        }
    }
    return 0;
}
