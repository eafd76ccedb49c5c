// Expands the definitions that refer to one another, refusing cycles and oversized results,
// and replaces "$name" references in one pass honouring escapes and name boundaries.
#include <defs/definitions.hpp>

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

namespace defs
{
namespace
{
// Decides only where a reference may end; names themselves may hold other characters, such as a
// trailing backslash.
bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::runtime_error nestingError(const std::string& name)
{
    return std::runtime_error("Definition '" + name + "' is nested deeper than the limit ("
                              + std::to_string(MAX_DEFINITION_DEPTH) + ")");
}
} // namespace

// State needed only while the constructor runs. inProgress holds the names on the current chain of
// expand calls, and depth the length of the longest reference chain starting at a finished name, 1
// if it refers to nothing.
struct Definitions::Construction
{
    TextMap raw;
    std::unordered_set<std::string> inProgress;
    std::unordered_map<std::string, std::size_t> depth;
};

Definitions::Definitions(const json::Json& value)
{
    if (!value.isObject(""))
    {
        throw std::runtime_error("Definitions must be an object, got " + value.typeName(""));
    }
    auto members = value.getObject("").value();
    for (const auto& [name, member] : members)
    {
        if (name.starts_with('$'))
        {
            throw std::runtime_error("Definition name '" + name + "' cannot start with '$'");
        }
    }

    m_document = json::Json::copyCompact(value);

    // Every name and length must be recorded before the first expand, since a definition may refer
    // to one listed after it. Escapes are removed last, when m_expanded holds all the names that
    // nameAt looks up.
    Construction construction;
    for (auto& [name, member] : members)
    {
        // A repeated name keeps its first value, as path lookups do.
        construction.raw.emplace(name, member.isString("") ? member.getString("").value() : member.str());
        // An empty name gets no length, so nameAt cannot return it and a bare "$" stays as it is.
        if (!name.empty())
        {
            m_nameLengths.insert(name.size());
        }
    }
    for (const auto& [name, member] : members)
    {
        expand(name, construction);
    }
    for (auto& [name, text] : m_expanded)
    {
        text = withoutEscapes(text);
    }
}

// What replace inserts: an escaping backslash stays inside definitions and
// is removed on insertion, since inserted text is never scanned again.
std::string Definitions::withoutEscapes(std::string_view text) const
{
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (auto dollar = text.find('$'); dollar != std::string_view::npos; dollar = text.find('$', dollar + 1))
    {
        // No boundary is required here: with ab defined, \$ab1 loses its backslash too, while \$zz
        // with an unknown name keeps it.
        if (dollar > copied && text[dollar - 1] == '\\' && nameAt(m_expanded, text, dollar + 1, false) != nullptr)
        {
            out.append(text, copied, dollar - 1 - copied);
            copied = dollar;
        }
    }
    out.append(text, copied);
    return out;
}

const std::string*
Definitions::nameAt(const TextMap& names, std::string_view text, std::size_t pos, bool boundary) const
{
    // Lengths come longest first, so with ab and a defined $ab finds ab. With the boundary on,
    // $abc finds neither, as c follows ab and b follows a. The returned key belongs to names and
    // lives as long as its entry.
    for (const auto length : m_nameLengths)
    {
        if (pos + length > text.size())
        {
            continue;
        }
        if (boundary && pos + length < text.size() && isNameChar(text[pos + length]))
        {
            continue;
        }
        if (const auto it = names.find(text.substr(pos, length)); it != names.end())
        {
            return &it->first;
        }
    }
    return nullptr;
}

// Works depth-first and keeps results in m_expanded, so each definition is expanded once. The
// returned reference stays valid while other calls add entries, because unordered_map does not
// move its elements.
const std::string& Definitions::expand(const std::string& name, Construction& construction)
{
    if (const auto it = m_expanded.find(name); it != m_expanded.end())
    {
        return it->second;
    }
    if (construction.inProgress.contains(name))
    {
        throw std::runtime_error("Circular reference detected in definition '" + name + "'");
    }
    // Bounds the recursion itself: in a chain of 257 listed from its start, the last name arrives
    // with 256 in progress and is refused.
    if (construction.inProgress.size() >= MAX_DEFINITION_DEPTH)
    {
        throw nestingError(name);
    }
    construction.inProgress.insert(name);

    const std::string& raw = construction.raw.find(name)->second;
    std::string text;
    std::size_t depth = 1;
    std::size_t copied = 0;
    for (auto dollar = raw.find('$'); dollar != std::string::npos; dollar = raw.find('$', dollar + 1))
    {
        // An escaped reference keeps its backslash here; replace removes it.
        // A backslash that ended the previous reference's name escapes nothing.
        if (dollar > copied && raw[dollar - 1] == '\\')
        {
            continue;
        }
        const auto* reference = nameAt(construction.raw, raw, dollar + 1, true);
        if (reference == nullptr)
        {
            continue;
        }

        const auto& value = expand(*reference, construction);
        // Needed besides the check above: a reference expanded earlier returns at once without
        // recursing, so a chain listed from its end would never fill inProgress.
        depth = std::max(depth, construction.depth.at(*reference) + 1);
        if (depth > MAX_DEFINITION_DEPTH)
        {
            throw nestingError(name);
        }
        const auto written = reference->size() + 1;
        const auto after = dollar + written;
        // Checked before anything is appended, counting the text so far, the value and the unread
        // rest. A value of 65534 bytes plus two dots just fits. Text without references never
        // comes here, so a plain 70000 bytes is accepted.
        if (text.size() + (dollar - copied) + value.size() + (raw.size() - after) > MAX_DEFINITION_SIZE)
        {
            throw std::runtime_error("Definition '" + name + "' expands beyond the size limit ("
                                     + std::to_string(MAX_DEFINITION_SIZE) + " bytes)");
        }
        if (value.size() > written)
        {
            addGrowth(value.size() - written);
        }
        text.append(raw, copied, dollar - copied);
        text += value;
        copied = after;
        // The loop searches from dollar + 1, which is now the first character after the reference;
        // the inserted value is not scanned.
        dollar = after - 1;
    }
    text.append(raw, copied);

    construction.inProgress.erase(name);
    construction.depth[name] = depth;
    return m_expanded.emplace(name, std::move(text)).first->second;
}

// The total belongs to the object and is never reset: construction and all later replace calls
// draw on it. With 59996 from construction and 59998 per call, sixteen calls reach 1019964 and the
// seventeenth passes 1048576.
void Definitions::addGrowth(std::uint64_t amount) const
{
    // Counted even when refused, so later growth keeps failing.
    if (m_expansionTotal.fetch_add(amount) + amount > MAX_EXPANSION_TOTAL)
    {
        throw std::runtime_error("Definitions expand beyond the total size limit ("
                                 + std::to_string(MAX_EXPANSION_TOTAL) + " bytes)");
    }
}

json::Json Definitions::get(std::string_view path) const
{
    auto value = m_document.getJson(path);
    if (!value)
    {
        throw std::runtime_error("Definition '" + std::string(path) + "' not found");
    }
    return std::move(*value);
}

bool Definitions::contains(std::string_view path) const
{
    return m_document.exists(path);
}

std::string Definitions::replace(std::string_view input) const
{
    if (m_expanded.empty())
    {
        return std::string(input);
    }

    std::string out;
    out.reserve(input.size());
    std::size_t copied = 0;
    for (auto dollar = input.find('$'); dollar != std::string_view::npos; dollar = input.find('$', dollar + 1))
    {
        // Only a backslash not yet replaced as part of a reference escapes.
        if (dollar > copied && input[dollar - 1] == '\\')
        {
            // An escaped reference is written out without its backslash.
            if (const auto* reference = nameAt(m_expanded, input, dollar + 1, false))
            {
                out.append(input, copied, dollar - 1 - copied);
                copied = dollar;
                // Skips the name, so a '$' within it is not taken as the start of another
                // reference.
                dollar += reference->size();
            }
            continue;
        }
        const auto* reference = nameAt(m_expanded, input, dollar + 1, true);
        if (reference == nullptr)
        {
            continue;
        }
        // Already expanded and stripped of escapes by the constructor, so it goes in as is; $ab$a
        // with ab as 1 and a as 2 gives 12.
        const auto& value = m_expanded.find(*reference)->second;
        const auto written = reference->size() + 1;
        if (value.size() > written)
        {
            addGrowth(value.size() - written);
        }
        out.append(input, copied, dollar - copied);
        out += value;
        copied = dollar + written;
        dollar = copied - 1;
    }
    out.append(input, copied);
    return out;
}

std::shared_ptr<IDefinitions> DefinitionsBuilder::build(const json::Json& value) const
{
    return std::make_shared<Definitions>(value);
}
} // namespace defs
