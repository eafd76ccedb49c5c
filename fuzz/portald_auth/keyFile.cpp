// client.keys as the module reads it; every line kind and address rule on the way.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "keyFile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
    {
        return 0;
    }
    std::FILE* file = ::fmemopen(const_cast<std::uint8_t*>(data), size, "r");
    if (file == nullptr)
    {
        return 0;
    }
    portald::auth::KeyFileLoad load;
    portald::auth::readKeyFile(file, load);
    std::fclose(file);
    for (const auto& [id, entry] : load.table)
    {
        entry.rule.matches("10.0.0.1");
        entry.rule.matches("2001:db8::1");
    }
    return 0;
}
