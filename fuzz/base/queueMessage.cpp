// The agents' legacy queue messages "<queue>:<location>:<message>".
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include <base/eventformat.hpp>
#include <base/json.hpp>

// Parses the input as one queue message with fixed agent metadata and serialises the result;
// exceptions count as refusals.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Static, so the metadata is parsed once and shared by all runs.
    static const json::Json metadata(R"({"kelto":{"agent":{"id":"001","name":"web"}}})");
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try
    {
        base::eventformat::parseQueueMessage(text, metadata)->str();
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
