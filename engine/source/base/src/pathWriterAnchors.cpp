// The writer's operations relative to an anchor: anchors made and found, and the
// values set, appended or wrapped below one, for the parsers that write a field's parts.
#include <base/pathWriter.hpp>

#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "jsonShortString.hpp"
#include "pathWriterPaths.hpp"

namespace json
{

// Works on paths that begin at an anchor, which holds a value in the document and its depth, so a
// walk starts there and not at the root. Paths are parsed with the fragment form off and pass
// through checkRelative before anything is walked. The queries build on findAnchor, while the
// setters hand a prepared value to overwriteAt or append, and setArray leaves the work to wrap.
// The walks share m_token as the buffer for escaped tokens, so a decoded name lasts only until the
// next one is decoded.
PathWriter::Anchor PathWriter::createAnchor(const Anchor& anchor, std::string_view path)
{
    const Path parsed(path, false);
    checkRelative(anchor, parsed);
    size_t depth = anchor.m_depth;
    bool fresh = false;
    Value& value = createWalk(*anchor.m_value, parsed.tokens(m_token), depth, fresh);
    return Anchor(this, &value, depth);
}

std::optional<PathWriter::Anchor> PathWriter::findAnchor(const Anchor& anchor, std::string_view path)
{
    const Path parsed(path, false);
    checkRelative(anchor, parsed);
    Value* value = findWalk(*anchor.m_value, parsed.tokens(m_token));
    if (value == nullptr)
    {
        return std::nullopt;
    }
    // Depth carries on from the anchor's: from depth 2, the path "/a/b" gives 2 + 2 = 4. A slash
    // escaped as "~1" adds no level, because levels() counts only the "/" characters.
    return Anchor(this, value, anchor.m_depth + parsed.tokens(m_token).levels());
}

bool PathWriter::exists(const Anchor& anchor, std::string_view path)
{
    return findAnchor(anchor, path).has_value();
}

bool PathWriter::isObject(const Anchor& anchor, std::string_view path)
{
    const auto found = findAnchor(anchor, path);
    return found && found->m_value->IsObject();
}

bool PathWriter::isArray(const Anchor& anchor, std::string_view path)
{
    const auto found = findAnchor(anchor, path);
    return found && found->m_value->IsArray();
}

size_t PathWriter::size(const Anchor& anchor, std::string_view path)
{
    const auto found = findAnchor(anchor, path);
    // A path that is not found is passed on as null, so it ends in the same error as a number, a
    // boolean or a JSON null. An empty array measures 0, which is still a result and is returned.
    const auto measured = pathwriter::measure(found ? found->m_value : nullptr);
    if (!measured)
    {
        throw std::runtime_error(fmt::format(
            "Size of relative path '{}' is not measurable: not found or not an array, object or string", path));
    }
    return *measured;
}

void PathWriter::setObject(const Anchor& anchor, std::string_view path)
{
    const Path parsed(path, false);
    checkRelative(anchor, parsed);
    Value object(rapidjson::kObjectType);
    size_t depth = anchor.m_depth;
    overwriteAt(*anchor.m_value, parsed.tokens(m_token), depth, object);
}

void PathWriter::setString(const Anchor& anchor, std::string_view value, std::string_view path)
{
    const Path parsed(path, false);
    checkRelative(anchor, parsed);
    Value text = stringIn(value, m_document.allocator());
    size_t depth = anchor.m_depth;
    overwriteAt(*anchor.m_value, parsed.tokens(m_token), depth, text);
}

void PathWriter::appendString(const Anchor& anchor, std::string_view value, std::string_view path)
{
    const Path parsed(path, false);
    checkRelative(anchor, parsed);
    Value element = stringIn(value, m_document.allocator());
    append(*anchor.m_value, anchor.m_depth, parsed, element);
}

void PathWriter::appendJson(const Anchor& anchor, const Json& value, std::string_view path)
{
    const Path parsed(path, false);
    checkRelative(anchor, parsed);
    // A rapidjson value does not remember its allocator, so nested arrays and objects are copied
    // with the one of the document they will join.
    Value element(value.m_document, m_document.allocator());
    append(*anchor.m_value, anchor.m_depth, parsed, element);
}

bool PathWriter::setArray(const Anchor& anchor, std::string_view path)
{
    const Path parsed(path, false);
    checkRelative(anchor, parsed);
    return wrap(*anchor.m_value, parsed);
}
} // namespace json
