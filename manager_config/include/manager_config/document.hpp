// manager_config::Document, the effective configuration its readers take sections from.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include <rapidjson/fwd.h>

namespace manager_config
{
// Owner of one effective configuration. Move-only; a moved-from Document
// holds nothing.
class Document
{
public:
    explicit Document(std::unique_ptr<rapidjson::Document> json);
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    ~Document();

    // Null for a moved-from Document.
    const rapidjson::Document* json() const { return m_json.get(); }

private:
    std::unique_ptr<rapidjson::Document> m_json;
};

// True when the root object has a member of exactly that name.
bool hasSection(const Document& document, std::string_view section);

// The section as compact JSON; empty when absent.
std::string getString(const Document& document, std::string_view section);

// The whole document as compact JSON.
std::string serialize(const Document& document);
} // namespace manager_config
