// Path texts into parsed pointers, dot paths into pointers, and the pointer lookup that
// the document's reads and writes go through.
#include <base/json.hpp>
#include <base/jsonDepthLimit.hpp>

#include "jsonShortString.hpp"

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace json
{
namespace
{
// The library's heap allocator holds no state: one instance serves every
// parsed pointer, so a parse does not allocate an allocator too.
rapidjson::CrtAllocator* sharedAllocator()
{
    static rapidjson::CrtAllocator allocator;
    return &allocator;
}

constexpr size_t STACK_PATH = 256;
} // namespace

rapidjson::Pointer Json::parsePath(std::string_view path, const char* format)
{
    // The library's percent decoding looks at the character after the last one
    // ("#/%CC" wants a second byte): it is given a terminated copy to find there.
    char stackText[STACK_PATH];
    std::string heapText;
    const char* text = stackText;
    if (path.size() < STACK_PATH)
    {
        path.copy(stackText, path.size());
        stackText[path.size()] = '\0';
    }
    else
    {
        heapText.assign(path);
        text = heapText.c_str();
    }
    rapidjson::Pointer pointer(text, path.size(), sharedAllocator());
    if (!pointer.IsValid())
    {
        throw std::runtime_error(fmt::format(fmt::runtime(format), path));
    }
    return pointer;
}

// What the library's pointer Get finds, with the lookup that does not count
// each name's length again. Flattened, as create and memberFor are: with the name
// comparison left out of line, each level saved and restored the walk's
// registers around a call (only names too long to be kept inline are
// compared out of line).
__attribute__((flatten)) const rapidjson::Value* Json::find(const rapidjson::Pointer& pointer) const noexcept
{
    const rapidjson::Value* value = &m_document;
    for (const auto *token = pointer.GetTokens(), *last = token + pointer.GetTokenCount(); token != last; ++token)
    {
        if (value->IsObject()) [[likely]]
        {
            const auto* member = findMember(*value, std::string_view(token->name, token->length));
            if (member == nullptr)
            {
                return nullptr;
            }
            value = &member->value;
            continue;
        }
        // A name's index is the largest there is, past the end of any array.
        if (!value->IsArray() || token->index >= value->Size())
        {
            return nullptr;
        }
        value = &(*value)[token->index];
    }
    return value;
}

rapidjson::Value* Json::find(const rapidjson::Pointer& pointer) noexcept
{
    return const_cast<rapidjson::Value*>(std::as_const(*this).find(pointer));
}

namespace detail
{
const rapidjson::Value::Member*
findLongMember(const rapidjson::Value::Member* members, rapidjson::SizeType count, std::string_view name) noexcept
{
    for (rapidjson::SizeType i = 0; i < count; ++i)
    {
        // No inline name is this long.
        if ((reinterpret_cast<const unsigned char*>(&members[i].name)[15] & INLINE_BIT) != 0)
        {
            continue;
        }
        const auto candidate = stringView(members[i].name);
        if (candidate.size() == name.size() && candidate[0] == name[0]
            && sameBytes(candidate.data(), name.data(), name.size()))
        {
            return members + i;
        }
    }
    return nullptr;
}
} // namespace detail

namespace
{
[[noreturn]] void refuseIndex(const rapidjson::Pointer::Token& token, size_t size)
{
    throw std::runtime_error(fmt::format(
        "Array index {} is past the end of an array of {} elements", std::string_view(token.name, token.length), size));
}
} // namespace

// The library's create walk pads an array with nulls up to any index it is
// given, "4294967294" included; only an index at most one past the end is
// written, and the document is left as it was otherwise. What exists is
// walked once, here; the library creates only the rest.
void refuseDeepPath(size_t levels)
{
    throw std::runtime_error(
        fmt::format("Path of {} levels is deeper than the {} levels a parsed document may nest", levels, MAX_DEPTH));
}

__attribute__((flatten)) rapidjson::Value& Json::create(const rapidjson::Pointer& pointer)
{
    const auto* tokens = pointer.GetTokens();
    const size_t count = pointer.GetTokenCount();
    if (count > MAX_DEPTH)
    {
        refuseDeepPath(count);
    }
    rapidjson::Value* value = &m_document;
    size_t at = 0;
    for (; at < count; ++at)
    {
        const auto& token = tokens[at];
        if (value->IsObject()) [[likely]]
        {
            auto* found = findMember(*value, std::string_view(token.name, token.length));
            if (found == nullptr)
            {
                break;
            }
            value = &found->value;
        }
        // A name's index is the largest there is, past the end of any array.
        else if (value->IsArray() && token.index < value->Size())
        {
            value = &(*value)[token.index];
        }
        else
        {
            const size_t size = value->IsArray() ? value->Size() : 0;
            if (token.index != rapidjson::kPointerInvalidIndex && token.index > size)
            {
                refuseIndex(token, size);
            }
            break;
        }
    }
    if (at == count)
    {
        return *value;
    }
    // Below the first new value every container is new, so empty.
    for (size_t i = at + 1; i < count; ++i)
    {
        if (tokens[i].index != rapidjson::kPointerInvalidIndex && tokens[i].index > 0)
        {
            refuseIndex(tokens[i], 0);
        }
    }
    // The rest as the library's pointer Create makes it: "-" appends to an
    // array, a name makes an object of what is not one, an index an array of
    // what is neither. Only where the walk stopped can there be an object, and
    // the walk searched it for the name already.
    auto& allocator = m_document.GetAllocator();
    for (; at < count; ++at)
    {
        const auto& token = tokens[at];
        const std::string_view name(token.name, token.length);
        if (value->IsObject())
        {
            value = &addNullMember(*value, name, allocator);
        }
        else if (value->IsArray() && name == "-")
        {
            value->PushBack(rapidjson::Value(), allocator);
            value = &(*value)[value->Size() - 1];
        }
        else if (token.index == rapidjson::kPointerInvalidIndex)
        {
            value->SetObject();
            value = &addNullMember(*value, name, allocator);
        }
        else
        {
            if (!value->IsArray())
            {
                value->SetArray();
            }
            // At most one past the end, as checked above.
            if (token.index >= value->Size())
            {
                value->PushBack(rapidjson::Value(), allocator);
            }
            value = &(*value)[token.index];
        }
    }
    return *value;
}

rapidjson::Value& Json::createKeyPath(const rapidjson::Pointer& pointer)
{
    if (pointer.GetTokenCount() > MAX_DEPTH)
    {
        refuseDeepPath(pointer.GetTokenCount());
    }
    // Same names, no indexes: digits then name members, never elements.
    std::vector<rapidjson::Pointer::Token> tokens(pointer.GetTokens(), pointer.GetTokens() + pointer.GetTokenCount());
    for (auto& token : tokens)
    {
        token.index = rapidjson::kPointerInvalidIndex;
    }
    const rapidjson::Pointer keyPath(tokens.data(), tokens.size());
    return keyPath.Create(m_document, m_document.GetAllocator());
}

const rapidjson::Value* Json::lookup(std::string_view path, const char* format) const
{
    return find(parsePath(path, format));
}

rapidjson::Value& Json::target(std::string_view path, const char* format)
{
    return create(parsePath(path, format));
}

std::optional<std::string> Json::str(std::string_view path) const
{
    const auto* value = lookup(path);
    if (value == nullptr)
    {
        return std::nullopt;
    }
    return serializeCompact(*value);
}

Json::ReadStatus Json::readString(const rapidjson::Pointer& pointer, std::string& out) const
{
    const auto* value = find(pointer);
    if (value == nullptr)
    {
        return Missing;
    }
    if (!value->IsString())
    {
        return NotString;
    }
    out.assign(value->GetString(), value->GetStringLength());
    return Found;
}

std::string Json::dotPathToPointer(std::string_view path, bool literal)
{
    if (!literal && path == ".")
    {
        return {};
    }

    std::string result;
    result.reserve(path.size() + 1);
    result.push_back('/');
    bool escaped = false;
    for (const char c : path)
    {
        if (c == '~')
        {
            result += "~0";
        }
        else if (c == '/')
        {
            result += "~1";
        }
        else if (literal)
        {
            result.push_back(c);
        }
        else if (escaped)
        {
            // One escaped character: the escape ends with it, as in DotPath.
            result.push_back(c);
            escaped = false;
            continue;
        }
        else if (c == '\\')
        {
            escaped = true;
            continue;
        }
        else
        {
            result.push_back(c == '.' ? '/' : c);
        }
        escaped = false;
    }
    // The leading "/" is kept when the text already begins with a separator.
    if (result.size() > 1 && result[1] == '/')
    {
        result.erase(0, 1);
    }
    return result;
}

rapidjson::Pointer makeJsonPointer(const char* text)
{
    return makeJsonPointer(text, std::char_traits<char>::length(text));
}

rapidjson::Pointer makeJsonPointer(const char* text, size_t length)
{
    return Json::parsePath(std::string_view(text, length), Json::INVALID_POINTER);
}

const char* typeToString(Json::Type type)
{
    switch (type)
    {
        case Json::Type::Null: return "null";
        case Json::Type::Object: return "object";
        case Json::Type::Array: return "array";
        case Json::Type::String: return "string";
        case Json::Type::Number: return "number";
        case Json::Type::Boolean: return "boolean";
        default: return "unknown";
    }
}
} // namespace json
