// The writer's operations on absolute JSON pointers and key paths given as text,
// each checked at the call; a path the writer cannot walk goes to json::Json.
#include <base/pathWriter.hpp>

#include <optional>

#include "jsonShortString.hpp"
#include "pathWriterPaths.hpp"

namespace json
{
// Reads and changes the document from its root, with depth starting at 0. Each call parses its
// path once and then takes one of two routes: a valid path is walked here by findWalk, overwriteAt
// or append, and an invalid one is handed over as the original text to the matching json::Json
// method. Valid are the empty path, plain pointers such as "/a~1b", and fragments starting with
// "#" that rapidjson accepts; "a" and "/a~2" are not. New values are built with the document's
// allocator before the tree is touched.
void PathWriter::setJson(std::string_view path, const Json& value)
{
    const Path parsed(path, true);
    if (!parsed.valid())
    {
        m_document.set(path, value);
        return;
    }
    // The deep copy leaves the caller's value as it was and is finished before overwriteAt changes
    // the tree.
    Value copy(value.m_document, m_document.allocator());
    overwriteAt(m_document.m_document, parsed.tokens(m_token), 0, copy);
}

void PathWriter::setStringAtPointer(std::string_view value, std::string_view path)
{
    const Path parsed(path, true);
    if (!parsed.valid())
    {
        m_document.setString(value, path);
        return;
    }
    Value text = stringIn(value, m_document.allocator());
    overwriteAt(m_document.m_document, parsed.tokens(m_token), 0, text);
}

// Treats each token as a member name, even one made of digits. For "/list/0" the last token
// reaches the walk with NO_INDEX, whereas setStringAtPointer passes the same token on as index 0.
void PathWriter::setString(std::string_view value, std::string_view path)
{
    const Path parsed(path, true);
    if (!parsed.valid())
    {
        m_document.setStringKeyPath(value, path);
        return;
    }
    Value text = stringIn(value, m_document.allocator());
    overwriteAt(m_document.m_document, parsed.tokens(m_token, true), 0, text);
}

// Follows the key path reading of setString, so digits name a member here too.
void PathWriter::setNull(std::string_view path)
{
    const Path parsed(path, true);
    if (!parsed.valid())
    {
        m_document.setNullKeyPath(path);
        return;
    }
    // A default-constructed rapidjson value is already JSON null.
    Value null;
    overwriteAt(m_document.m_document, parsed.tokens(m_token, true), 0, null);
}

void PathWriter::setObject(std::string_view path)
{
    const Path parsed(path, true);
    if (!parsed.valid())
    {
        m_document.setObject(path);
        return;
    }
    Value object(rapidjson::kObjectType);
    overwriteAt(m_document.m_document, parsed.tokens(m_token), 0, object);
}

void PathWriter::setEmptyArray(std::string_view path)
{
    const Path parsed(path, true);
    if (!parsed.valid())
    {
        m_document.setArray(path);
        return;
    }
    Value array(rapidjson::kArrayType);
    overwriteAt(m_document.m_document, parsed.tokens(m_token), 0, array);
}

void PathWriter::appendString(std::string_view value, std::string_view path)
{
    const Path parsed(path, true);
    if (!parsed.valid())
    {
        m_document.appendString(value, path);
        return;
    }
    Value element = stringIn(value, m_document.allocator());
    append(m_document.m_document, 0, parsed, element);
}

void PathWriter::appendJson(const Json& value, std::string_view path)
{
    const Path parsed(path, true);
    if (!parsed.valid())
    {
        m_document.appendJson(value, path);
        return;
    }
    Value element(value.m_document, m_document.allocator());
    append(m_document.m_document, 0, parsed, element);
}

bool PathWriter::exists(std::string_view path)
{
    const Path parsed(path, true);
    if (!parsed.valid())
    {
        return m_document.exists(path);
    }
    // Only the pointer is tested, not the type of the value, so a member found holding JSON null
    // counts as existing.
    return findWalk(m_document.m_document, parsed.tokens(m_token)) != nullptr;
}

bool PathWriter::isObject(std::string_view path)
{
    const Path parsed(path, true);
    if (!parsed.valid())
    {
        return m_document.isObject(path);
    }
    const Value* value = findWalk(m_document.m_document, parsed.tokens(m_token));
    return value != nullptr && value->IsObject();
}

bool PathWriter::isArray(std::string_view path)
{
    const Path parsed(path, true);
    if (!parsed.valid())
    {
        return m_document.isArray(path);
    }
    const Value* value = findWalk(m_document.m_document, parsed.tokens(m_token));
    return value != nullptr && value->IsArray();
}

// Json::size is the fallback for two cases: a path that is not valid, and a valid one whose value
// is missing or is not an array, object or string. What happens then is therefore decided there
// and not here.
size_t PathWriter::size(std::string_view path)
{
    const Path parsed(path, true);
    if (parsed.valid())
    {
        if (const auto measured = pathwriter::measure(findWalk(m_document.m_document, parsed.tokens(m_token))))
        {
            return *measured;
        }
    }
    return m_document.size(path);
}

std::optional<Json> PathWriter::getJson(std::string_view path)
{
    const Path parsed(path, true);
    if (!parsed.valid())
    {
        return m_document.getJson(path);
    }
    const Value* value = findWalk(m_document.m_document, parsed.tokens(m_token));
    // An empty result means that nothing was found; a JSON null that was found is still returned
    // as a Json.
    if (value == nullptr)
    {
        return std::nullopt;
    }
    return Json(*value);
}
} // namespace json
