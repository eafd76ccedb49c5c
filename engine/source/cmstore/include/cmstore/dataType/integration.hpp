// The integration record, read from and checked for its document.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include <base/json.hpp>

namespace cm::store::dataType
{
// An integration: a named group of decoders and key-value databases.
class Integration
{
public:
    // Throws std::runtime_error when a field breaks its rule.
    Integration(std::string uuid,
                std::string name,
                bool enabled,
                std::string category,
                std::optional<std::string> defaultParent,
                std::vector<std::string> kvdbs,
                std::vector<std::string> decoders,
                bool uuidRequired);

    static Integration fromJson(const json::Json& document, bool uuidRequired);

    const std::string& getUUID() const { return m_uuid; }
    const std::string& getName() const { return m_name; }
    bool isEnabled() const { return m_enabled; }
    const std::string& getCategory() const { return m_category; }
    const std::optional<std::string>& getDefaultParent() const { return m_defaultParent; }
    const std::vector<std::string>& getKVDBs() const { return m_kvdbs; }
    const std::vector<std::string>& getDecoders() const { return m_decoders; }

private:
    std::string m_uuid;
    std::string m_name;
    bool m_enabled;
    std::string m_category;
    std::optional<std::string> m_defaultParent;
    std::vector<std::string> m_kvdbs;
    std::vector<std::string> m_decoders;
};
} // namespace cm::store::dataType
