// The embedded configuration schema, parsed once and shared.
#include "schema.hpp"

#include <stdexcept>

#include <manager_config/manager_config.hpp>

namespace manager_config
{
namespace detail
{
extern const std::string_view kEmbeddedSchema;
}

std::string_view schemaText()
{
    return detail::kEmbeddedSchema;
}

rapidjson::Document parseSchemaText(std::string_view text)
{
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    if (document.HasParseError())
    {
        throw std::runtime_error("manager_config: the embedded schema is not valid JSON");
    }
    return document;
}

const rapidjson::Document& schemaDocument()
{
    // A throwing initialiser leaves the static uninitialised, so a later call
    // tries again.
    static const rapidjson::Document document = parseSchemaText(schemaText());
    return document;
}
} // namespace manager_config
