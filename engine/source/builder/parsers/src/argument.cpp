// Reference and value arguments: construction and the literal's document and text.
#include <builder/parsers/argument.hpp>

#include <base/json.hpp>

namespace builder::builders
{
Reference::Reference(std::string dotPath)
    : m_dotPath(std::move(dotPath))
    , m_jsonPath(json::Json::dotPathToPointer(m_dotPath, false))
{
}

Value::Value(std::shared_ptr<const json::Json> document)
    : m_value(std::move(document))
{
}

Value::Value(std::string text)
    : m_value(std::move(text))
{
}

// Helpers keep the value for the policy's life: a copy sized for it, not a
// default document with its 64 KiB first chunk.
json::Json Value::value() const
{
    if (const auto* document = std::get_if<std::shared_ptr<const json::Json>>(&m_value))
    {
        return json::Json::copyCompact(**document);
    }
    json::Json document;
    document.setString(std::get<std::string>(m_value), "");
    return json::Json::copyCompact(document);
}

std::shared_ptr<const json::Json> Value::document() const
{
    const auto* document = std::get_if<std::shared_ptr<const json::Json>>(&m_value);
    return document != nullptr ? *document : nullptr;
}

std::string Value::text() const
{
    return value().str();
}
} // namespace builder::builders
