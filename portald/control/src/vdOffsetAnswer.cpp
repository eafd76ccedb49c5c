// Parses the vulnerability scanner's offset answer for the scanner client.
#include "vdOffsetAnswer.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace portald::common
{

VdQueryResult readVdOffsetAnswer(const std::string& body)
{
    const auto document = nlohmann::json::parse(body, nullptr, true, false);
    if (!document.is_object())
    {
        throw std::runtime_error("the answer is not a JSON object");
    }
    VdQueryResult result {true, 0, true};
    if (const auto offset = document.find("offset"); offset != document.end())
    {
        // A negative or fractional offset is no feed position (the library would convert it).
        if (!offset->is_number_unsigned())
        {
            throw std::runtime_error("\"offset\" is not an unsigned integer");
        }
        result.offset = offset->get<std::uint64_t>();
    }
    if (const auto enabled = document.find("enabled"); enabled != document.end() && enabled->is_boolean())
    {
        result.enabled = enabled->get<bool>();
    }
    return result;
}

} // namespace portald::common
