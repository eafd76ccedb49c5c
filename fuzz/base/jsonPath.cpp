// Field paths from outside text: dotted paths, their pointer form and JSON
// pointers looked up and written in a document.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include <base/json.hpp>
#include <base/jsonDotPath.hpp>

// Feeds the same text to three separate stages: as a dotted path, as a dotted path turned into a
// pointer, and directly as a pointer. Each stage catches its own exceptions, so a text refused by
// one still reaches the others.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try
    {
        const DotPath dotted(text);
        dotted.parts();
    }
    catch (const std::exception&)
    {
    }
    for (const bool literal : {false, true})
    {
        try
        {
            // Built anew for each value of literal, because setString below changes it.
            json::Json document(R"({"a":{"b":[1,{"c":"d"}]},"e~f":{"g/h":null}})");
            const auto pointer = json::Json::dotPathToPointer(text, literal);
            document.exists(pointer);
            document.setString("x", pointer);
            document.str();
        }
        catch (const std::exception&)
        {
        }
    }
    try
    {
        json::Json document(R"({"a":{"b":[1,{"c":"d"}]}})");
        document.getString(text);
        document.setInt(1, text);
        document.erase(text);
        document.str();
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
