// Engine JSON documents parsed from outside text, then written back.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include <base/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try
    {
        const json::Json document(text);
        document.str();
        document.prettyStr();
        json::Json::copyCompact(document).str();
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
