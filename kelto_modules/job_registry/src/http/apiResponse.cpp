// ApiResponse and the field readers of the task API's JSON bodies.
#include "apiHandlers.hpp"

#include <limits>

namespace job_registry::http
{
namespace
{
template<typename Int>
bool optionalInteger(const nlohmann::json& body, const char* name, std::optional<Int>& value)
{
    if (!body.is_object())
    {
        return true;
    }
    const auto member = body.find(name);
    if (member == body.end())
    {
        return true;
    }
    if (member->is_number_unsigned())
    {
        const auto number = member->template get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
        {
            return false;
        }
        value = static_cast<Int>(number);
        return true;
    }
    if (member->is_number_integer())
    {
        const auto number = member->template get<std::int64_t>();
        if (number < std::numeric_limits<Int>::min() || number > std::numeric_limits<Int>::max())
        {
            return false;
        }
        value = static_cast<Int>(number);
        return true;
    }
    return false;
}
} // namespace

ApiResponse ApiResponse::error(std::int32_t status, const std::string& code, const std::string& message)
{
    return {status, {{"error", code}, {"message", message}}};
}

std::optional<std::string> optionalString(const nlohmann::json& body, const char* name)
{
    if (!body.is_object())
    {
        return std::nullopt;
    }
    const auto member = body.find(name);
    if (member == body.end() || !member->is_string())
    {
        return std::nullopt;
    }
    return member->get<std::string>();
}

bool optionalInt64(const nlohmann::json& body, const char* name, std::optional<std::int64_t>& value)
{
    return optionalInteger(body, name, value);
}

bool optionalInt32(const nlohmann::json& body, const char* name, std::optional<std::int32_t>& value)
{
    return optionalInteger(body, name, value);
}

std::optional<std::string> requiredText(const nlohmann::json& body, const char* name)
{
    auto text = optionalString(body, name);
    if (!text || text->empty())
    {
        return std::nullopt;
    }
    return text;
}

ApiResponse parsingError(const std::string& message)
{
    return ApiResponse::error(400, "parsing_error", message);
}

ApiResponse integerRangeError(const std::string& name)
{
    return parsingError(name + " must be an integer within range");
}

} // namespace job_registry::http
