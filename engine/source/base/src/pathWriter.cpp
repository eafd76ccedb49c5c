#include <base/pathWriter.hpp>

#include <algorithm>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include <base/jsonDepthLimit.hpp>

namespace json
{
namespace
{
using rapidjson::SizeType;

constexpr SizeType NO_INDEX = rapidjson::kPointerInvalidIndex;
// Capacity of the arrays that appending and wrapping start.
constexpr SizeType NEW_ARRAY_CAPACITY = 16;

// The plain pointer form: empty, or tokens each introduced by "/", in which
// every "~" is followed by 0 or 1.
bool isPlainPointer(std::string_view text)
{
    if (text.empty())
    {
        return true;
    }
    if (text[0] != '/')
    {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '~' && (i + 1 == text.size() || (text[i + 1] != '0' && text[i + 1] != '1')))
        {
            return false;
        }
    }
    return true;
}

// A token is an array index when it is decimal digits without a leading zero
// (0 alone excepted) and below the no-index mark.
SizeType tokenIndex(std::string_view name)
{
    constexpr size_t MAX_DIGITS = 10;
    if (name.empty() || name.size() > MAX_DIGITS || (name.size() > 1 && name[0] == '0'))
    {
        return NO_INDEX;
    }
    uint64_t value = 0;
    for (const char c : name)
    {
        if (c < '0' || c > '9')
        {
            return NO_INDEX;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value < NO_INDEX ? static_cast<SizeType>(value) : NO_INDEX;
}

std::optional<size_t> measure(const rapidjson::Value* value)
{
    if (value == nullptr)
    {
        return std::nullopt;
    }
    if (value->IsArray())
    {
        return value->Size();
    }
    if (value->IsObject())
    {
        return value->MemberCount();
    }
    if (value->IsString())
    {
        return value->GetStringLength();
    }
    return std::nullopt;
}
} // namespace

// Positions of the first member of each distinct name, ordered by name. The
// names are read through `members`, which follows the array when it moves.
struct PathWriter::MemberIndex
{
    struct ByName
    {
        using is_transparent = void;
        const MemberIndex* owner;

        std::string_view name(uint32_t position) const { return stringView(owner->members[position].name); }
        static std::string_view name(std::string_view text) { return text; }

        template<typename A, typename B>
        bool operator()(const A& a, const B& b) const
        {
            return name(a) < name(b);
        }
    };

    explicit MemberIndex(const Member* array)
        : members(array)
        , positions(ByName {this})
    {
    }
    MemberIndex(const MemberIndex&) = delete;
    MemberIndex& operator=(const MemberIndex&) = delete;

    const Member* members;
    uint64_t indexedCount = 0;
    std::set<uint32_t, ByName> positions;
};

// Tokens of a parsed path, read one at a time. Plain paths are read from the
// text itself; a token with escapes is decoded into the writer's buffer, so
// walking a path allocates nothing once that buffer has grown.
class PathWriter::Tokens
{
public:
    Tokens(std::string_view text, std::string& decoded, bool keyPath)
        : m_text(text)
        , m_decoded(&decoded)
        , m_keyPath(keyPath)
    {
    }

    Tokens(const rapidjson::Pointer& pointer, bool keyPath)
        : m_token(pointer.GetTokens())
        , m_end(pointer.GetTokens() + pointer.GetTokenCount())
        , m_keyPath(keyPath)
    {
    }

    // The tokens a field path was split into.
    explicit Tokens(const FieldPath& path)
        : m_field(&path)
        , m_keyPath(false)
    {
    }

    // How many tokens the path has, counted without splitting it.
    size_t levels() const
    {
        if (m_field != nullptr)
        {
            return m_field->m_split ? m_field->m_count : static_cast<size_t>(std::count(
                                                             m_field->m_text.begin(), m_field->m_text.end(), '/'));
        }
        if (m_decoded == nullptr)
        {
            return static_cast<size_t>(m_end - m_token);
        }
        return static_cast<size_t>(std::count(m_text.begin(), m_text.end(), '/'));
    }

    // Small, so that the walks inline it for the split paths of every event.
    bool next(std::string_view& name, SizeType& index)
    {
        if (m_field != nullptr)
        {
            if (m_position == m_field->m_count)
            {
                return false;
            }
            const auto& token = m_field->m_tokens[m_position++];
            name = std::string_view(m_field->m_text.data() + token.begin, token.length);
            index = token.index;
            return true;
        }
        return nextRead(name, index);
    }

private:
    bool nextRead(std::string_view& name, SizeType& index)
    {
        if (m_decoded == nullptr)
        {
            if (m_token == m_end)
            {
                return false;
            }
            name = std::string_view(m_token->name, m_token->length);
            ++m_token;
        }
        else
        {
            if (m_position >= m_text.size())
            {
                return false;
            }
            const size_t begin = m_position + 1;
            const size_t end = std::min(m_text.find('/', begin), m_text.size());
            m_position = end;
            name = m_text.substr(begin, end - begin);
            if (name.find('~') != std::string_view::npos)
            {
                name = decode(name);
            }
        }
        index = m_keyPath ? NO_INDEX : tokenIndex(name);
        return true;
    }

    std::string_view decode(std::string_view raw)
    {
        m_decoded->clear();
        for (size_t i = 0; i < raw.size(); ++i)
        {
            if (raw[i] == '~')
            {
                m_decoded->push_back(raw[++i] == '0' ? '~' : '/');
            }
            else
            {
                m_decoded->push_back(raw[i]);
            }
        }
        return *m_decoded;
    }

    std::string_view m_text;
    size_t m_position = 0;
    std::string* m_decoded = nullptr;
    const rapidjson::Pointer::Token* m_token = nullptr;
    const rapidjson::Pointer::Token* m_end = nullptr;
    const FieldPath* m_field = nullptr;
    bool m_keyPath;
};

// A path checked once; only the fragment form is parsed by the library.
class PathWriter::Path
{
public:
    Path(std::string_view text, bool allowFragment)
        : m_text(text)
    {
        if (allowFragment && !text.empty() && text[0] == '#')
        {
            m_fragment.emplace(text.data(), text.size());
            m_valid = m_fragment->IsValid();
        }
        else
        {
            m_valid = isPlainPointer(text);
        }
    }

    bool valid() const { return m_valid; }
    std::string_view text() const { return m_text; }

    Tokens tokens(std::string& decoded, bool keyPath = false) const
    {
        return m_fragment ? Tokens(*m_fragment, keyPath) : Tokens(m_text, decoded, keyPath);
    }

private:
    std::string_view m_text;
    std::optional<rapidjson::Pointer> m_fragment;
    bool m_valid;
};

PathWriter::FieldPath::FieldPath(std::string text)
    : m_text(std::move(text))
    , m_plain(isPlainPointer(m_text))
{
    if (!m_plain || m_text.find('~') != std::string::npos || m_text.size() > UINT32_MAX)
    {
        return;
    }
    for (size_t begin = 1; begin <= m_text.size(); ++m_count)
    {
        if (m_count == maxTokens)
        {
            m_count = 0;
            return;
        }
        const size_t end = std::min(m_text.find('/', begin), m_text.size());
        const auto name = std::string_view(m_text).substr(begin, end - begin);
        m_tokens[m_count] = {static_cast<uint32_t>(begin), static_cast<uint32_t>(name.size()), tokenIndex(name)};
        begin = end + 1;
    }
    m_split = true;
}

PathWriter::PathWriter(Json& document, size_t indexThreshold)
    : m_document(document)
    , m_indexThreshold(indexThreshold)
{
}

PathWriter::~PathWriter() = default;

PathWriter::Anchor PathWriter::root()
{
    return Anchor(this, &m_document.m_document, 0);
}

void PathWriter::checkRelative(const Anchor& anchor, const Path& path) const
{
    if (anchor.m_writer != this)
    {
        throw std::runtime_error("Anchor does not belong to this PathWriter");
    }
    if (!path.valid())
    {
        throw std::runtime_error(fmt::format("Invalid relative pointer path '{}'", path.text()));
    }
}

PathWriter::Lookup PathWriter::lookupMember(Value& object, std::string_view name)
{
    const SizeType count = object.MemberCount();
    if (count == 0)
    {
        return {nullptr, nullptr};
    }
    Member* members = &*object.MemberBegin();
    if (count <= m_indexThreshold)
    {
        for (SizeType i = 0; i < count; ++i)
        {
            if (stringView(members[i].name) == name)
            {
                return {members + i, nullptr};
            }
        }
        return {nullptr, nullptr};
    }

    auto entry = m_indexes.find(members);
    if (entry == m_indexes.end())
    {
        entry = m_indexes.emplace(members, std::make_unique<MemberIndex>(members)).first;
    }
    MemberIndex& index = *entry->second;
    if (index.indexedCount != count)
    {
        // Inserted in member order, so a repeated name keeps its first position.
        index.positions.clear();
        for (SizeType i = 0; i < count; ++i)
        {
            index.positions.insert(i);
        }
        index.indexedCount = count;
    }
    const auto found = index.positions.find(name);
    return {found == index.positions.end() ? nullptr : members + *found, &index};
}

PathWriter::Value& PathWriter::addMember(Value& object, std::string_view name, MemberIndex* index)
{
    const SizeType count = object.MemberCount();
    Value key = makeString(name);
    object.AddMember(key, Value(), m_document.allocator());
    Member* members = &*object.MemberBegin();
    if (index != nullptr)
    {
        if (index->members != members)
        {
            auto node = m_indexes.extract(index->members);
            index->members = members;
            node.key() = members;
            auto refiled = m_indexes.insert(std::move(node));
            if (!refiled.inserted)
            {
                // What was filed there described an array that no longer exists.
                refiled.position->second = std::move(refiled.node.mapped());
            }
        }
        if (index->indexedCount == count)
        {
            index->positions.insert(count);
            index->indexedCount = count + 1;
        }
    }
    return members[count].value;
}

void PathWriter::forgetIndex(const Value& value)
{
    // Indexes below the value stay: their member arrays are never reused.
    if (!m_indexes.empty() && value.IsObject() && value.MemberCount() > 0)
    {
        m_indexes.erase(&*value.MemberBegin());
    }
}

PathWriter::Value* PathWriter::findWalk(Value& start, Tokens tokens)
{
    Value* value = &start;
    std::string_view name;
    SizeType index = NO_INDEX;
    while (tokens.next(name, index))
    {
        if (value->IsObject())
        {
            const auto found = lookupMember(*value, name);
            if (found.member == nullptr)
            {
                return nullptr;
            }
            value = &found.member->value;
        }
        else if (value->IsArray() && index != NO_INDEX && index < value->Size())
        {
            value = &(*value)[index];
        }
        else
        {
            return nullptr;
        }
    }
    return value;
}

namespace
{
// Padding an array with nulls up to any index ("4294967294" too) would let one
// path exhaust memory: only an index at most one past the end is written.
void refusePastEnd(rapidjson::SizeType index, rapidjson::SizeType size)
{
    if (index > size)
    {
        throw std::runtime_error(
            fmt::format("Array index {} is past the end of an array of {} elements", index, size));
    }
}
} // namespace

PathWriter::Value& PathWriter::createWalk(Value& start, Tokens tokens)
{
    size_t depth = 0;
    return createWalk(start, tokens, depth);
}

PathWriter::Value& PathWriter::createWalk(Value& start, Tokens tokens, size_t& depth)
{
    depth += tokens.levels();
    if (depth > MAX_DEPTH)
    {
        refuseDeepPath(depth);
    }
    auto& allocator = m_document.allocator();
    Value* value = &start;
    std::string_view name;
    SizeType index = NO_INDEX;
    while (tokens.next(name, index))
    {
        if (value->IsArray() && name == "-")
        {
            value->PushBack(Value(), allocator);
            value = &(*value)[value->Size() - 1];
            continue;
        }
        if (index == NO_INDEX)
        {
            if (!value->IsObject())
            {
                value->SetObject();
            }
        }
        else if (!value->IsArray() && !value->IsObject())
        {
            refusePastEnd(index, 0);
            value->SetArray();
        }

        if (value->IsArray())
        {
            refusePastEnd(index, value->Size());
            if (index >= value->Size())
            {
                value->Reserve(index + 1, allocator);
                while (index >= value->Size())
                {
                    value->PushBack(Value(), allocator);
                }
            }
            value = &(*value)[index];
        }
        else
        {
            const auto found = lookupMember(*value, name);
            value = found.member != nullptr ? &found.member->value : &addMember(*value, name, found.index);
        }
    }
    return *value;
}

void PathWriter::overwrite(Value& target, Value& value)
{
    forgetIndex(target);
    target = value;
}

void PathWriter::append(Value& start, size_t depth, const Path& path, Value& element)
{
    auto& allocator = m_document.allocator();
    Value* target = findWalk(start, path.tokens(m_token));
    if (target == nullptr)
    {
        target = &createWalk(start, path.tokens(m_token), depth);
    }
    else if (target->IsArray())
    {
        target->PushBack(element, allocator);
        return;
    }
    else
    {
        forgetIndex(*target);
    }
    target->SetArray().Reserve(NEW_ARRAY_CAPACITY, allocator).PushBack(element, allocator);
}

bool PathWriter::wrap(Value& start, const Path& path)
{
    Value* target = findWalk(start, path.tokens(m_token));
    if (target == nullptr)
    {
        return false;
    }
    // The former value keeps its member array, so its index stays valid.
    Value former;
    former.Swap(*target);
    auto& allocator = m_document.allocator();
    target->SetArray().Reserve(NEW_ARRAY_CAPACITY, allocator).PushBack(former, allocator);
    return true;
}

PathWriter::Value PathWriter::makeString(std::string_view text)
{
    return Value(text.empty() ? "" : text.data(), static_cast<SizeType>(text.size()), m_document.allocator());
}

PathWriter::Value* PathWriter::slot(const FieldPath& path)
{
    if (!path.m_plain)
    {
        return nullptr;
    }
    Value& target = createWalk(m_document.m_document,
                               path.m_split ? Tokens(path) : Tokens(path.m_text, m_token, false));
    forgetIndex(target);
    return &target;
}

PathWriter::Anchor PathWriter::createAnchor(const Anchor& anchor, std::string_view path)
{
    const Path parsed(path, false);
    checkRelative(anchor, parsed);
    size_t depth = anchor.m_depth;
    Value& value = createWalk(*anchor.m_value, parsed.tokens(m_token), depth);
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
    const auto measured = measure(found ? found->m_value : nullptr);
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
    overwrite(createWalk(*anchor.m_value, parsed.tokens(m_token), depth), object);
}

void PathWriter::setString(const Anchor& anchor, std::string_view value, std::string_view path)
{
    const Path parsed(path, false);
    checkRelative(anchor, parsed);
    Value text = makeString(value);
    size_t depth = anchor.m_depth;
    overwrite(createWalk(*anchor.m_value, parsed.tokens(m_token), depth), text);
}

void PathWriter::appendString(const Anchor& anchor, std::string_view value, std::string_view path)
{
    const Path parsed(path, false);
    checkRelative(anchor, parsed);
    Value element = makeString(value);
    append(*anchor.m_value, anchor.m_depth, parsed, element);
}

void PathWriter::appendJson(const Anchor& anchor, const Json& value, std::string_view path)
{
    const Path parsed(path, false);
    checkRelative(anchor, parsed);
    Value element(value.m_document, m_document.allocator());
    append(*anchor.m_value, anchor.m_depth, parsed, element);
}

bool PathWriter::setArray(const Anchor& anchor, std::string_view path)
{
    const Path parsed(path, false);
    checkRelative(anchor, parsed);
    return wrap(*anchor.m_value, parsed);
}

void PathWriter::setJson(std::string_view path, const Json& value)
{
    const Path parsed(path, true);
    if (!parsed.valid())
    {
        m_document.set(path, value);
        return;
    }
    Value& target = createWalk(m_document.m_document, parsed.tokens(m_token));
    Value copy(value.m_document, m_document.allocator());
    overwrite(target, copy);
}

void PathWriter::setStringAtPointer(std::string_view value, std::string_view path)
{
    const Path parsed(path, true);
    if (!parsed.valid())
    {
        m_document.setString(value, path);
        return;
    }
    Value text = makeString(value);
    overwrite(createWalk(m_document.m_document, parsed.tokens(m_token)), text);
}

void PathWriter::setString(std::string_view value, std::string_view path)
{
    const Path parsed(path, true);
    if (!parsed.valid())
    {
        m_document.setStringKeyPath(value, path);
        return;
    }
    Value text = makeString(value);
    overwrite(createWalk(m_document.m_document, parsed.tokens(m_token, true)), text);
}

void PathWriter::setNull(std::string_view path)
{
    const Path parsed(path, true);
    if (!parsed.valid())
    {
        m_document.setNullKeyPath(path);
        return;
    }
    Value null;
    overwrite(createWalk(m_document.m_document, parsed.tokens(m_token, true)), null);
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
    overwrite(createWalk(m_document.m_document, parsed.tokens(m_token)), object);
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
    overwrite(createWalk(m_document.m_document, parsed.tokens(m_token)), array);
}

void PathWriter::appendString(std::string_view value, std::string_view path)
{
    const Path parsed(path, true);
    if (!parsed.valid())
    {
        m_document.appendString(value, path);
        return;
    }
    Value element = makeString(value);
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

void PathWriter::setString(std::string_view value, const FieldPath& path)
{
    if (Value* target = slot(path))
    {
        Value text = makeString(value);
        *target = text;
        return;
    }
    m_document.setString(value, path.m_text);
}

void PathWriter::setBool(bool value, const FieldPath& path)
{
    if (Value* target = slot(path))
    {
        target->SetBool(value);
        return;
    }
    m_document.setBool(value, path.m_text);
}

void PathWriter::setInt(int value, const FieldPath& path)
{
    if (Value* target = slot(path))
    {
        target->SetInt(value);
        return;
    }
    m_document.setInt(value, path.m_text);
}

void PathWriter::setInt64(int64_t value, const FieldPath& path)
{
    if (Value* target = slot(path))
    {
        target->SetInt64(value);
        return;
    }
    m_document.setInt64(value, path.m_text);
}

void PathWriter::setUint64(uint64_t value, const FieldPath& path)
{
    if (Value* target = slot(path))
    {
        target->SetUint64(value);
        return;
    }
    m_document.setUint64(value, path.m_text);
}

void PathWriter::setDouble(double value, const FieldPath& path)
{
    if (Value* target = slot(path))
    {
        target->SetDouble(value);
        return;
    }
    m_document.setDouble(value, path.m_text);
}

void PathWriter::setJson(const FieldPath& path, const Json& value)
{
    if (Value* target = slot(path))
    {
        Value copy(value.m_document, m_document.allocator());
        *target = copy;
        return;
    }
    m_document.set(path.m_text, value);
}

bool PathWriter::exists(std::string_view path)
{
    const Path parsed(path, true);
    if (!parsed.valid())
    {
        return m_document.exists(path);
    }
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

size_t PathWriter::size(std::string_view path)
{
    const Path parsed(path, true);
    if (parsed.valid())
    {
        if (const auto measured = measure(findWalk(m_document.m_document, parsed.tokens(m_token))))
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
    if (value == nullptr)
    {
        return std::nullopt;
    }
    return Json(*value);
}
} // namespace json
