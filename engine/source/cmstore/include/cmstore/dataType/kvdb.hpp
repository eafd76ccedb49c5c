// The key-value database record, read from and checked for its document.
#pragma once
#include <string>

#include <base/json.hpp>

namespace cm::store::dataType
{
// One key-value database asset; its content is always a JSON object.
class KVDB
{
public:
    // Throws std::runtime_error when a field breaks its rule; an empty uuid is
    // accepted only when it is not required (content that has none yet).
    KVDB(std::string uuid, std::string name, json::Json content, bool enabled, bool uuidRequired = true);

    // Reads "/id", "/metadata/title", "/content" and "/enabled".
    static KVDB fromJson(const json::Json& document, bool uuidRequired);

    const std::string& getUUID() const { return m_uuid; }
    const std::string& getName() const { return m_name; }
    const json::Json& getContent() const { return m_content; }
    bool isEnabled() const { return m_enabled; }

private:
    std::string m_uuid;
    std::string m_name;
    json::Json m_content;
    bool m_enabled;
};
} // namespace cm::store::dataType
