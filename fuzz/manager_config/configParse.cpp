// The configuration file: XML front end, conversion and schema check.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include <manager_config/manager_config.hpp>

// Parses each input as a configuration with checkFiles off and, when the result holds a document
// rather than a refusal, serialises it too, so the writer sees just what the parser accepted.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    manager_config::LoadOptions options;
    options.checkFiles = false;
    const auto parsed = manager_config::parse(text, options);
    if (const auto* document = std::get_if<manager_config::Document>(&parsed))
    {
        manager_config::serialize(*document);
    }
    return 0;
}
