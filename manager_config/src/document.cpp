// manager_config::Document: the sections of the effective configuration and their texts.
#include <manager_config/document.hpp>

#include <rapidjson/document.h>

#include "json_text.hpp"

namespace manager_config
{
// Takes over the parsed configuration and lets the free functions give it out as compact JSON,
// whole or by section. They reach it through json() and read a null result as a document with no
// sections and an empty text.
Document::Document(std::unique_ptr<rapidjson::Document> json)
    : m_json(std::move(json))
{
}

Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

namespace
{
const rapidjson::Value* section(const Document& document, std::string_view name)
{
    const auto* json = document.json();
    return json == nullptr ? nullptr : findMember(*json, name);
}
} // namespace

bool hasSection(const Document& document, std::string_view name)
{
    return section(document, name) != nullptr;
}

std::string getString(const Document& document, std::string_view name)
{
    const auto* value = section(document, name);
    // Empty text means the section is absent: a present empty string is written as two quotes and
    // a JSON null as null.
    return value == nullptr ? std::string() : compactJson(*value);
}

std::string serialize(const Document& document)
{
    const auto* json = document.json();
    return json == nullptr ? std::string() : compactJson(*json);
}
} // namespace manager_config
