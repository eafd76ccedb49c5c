// YAML texts (policies, integrations, decoders from operators) converted to
// JSON, and formatted back.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include <base/yml.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try
    {
        yml::yamlStringToJson(text);
    }
    catch (const std::exception&)
    {
    }
    try
    {
        yml::formatYamlString(text, true);
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
