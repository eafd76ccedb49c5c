// The JSON document's edits: copying reads, appends, erasures by name and value, and the
// duplicate-key check and removal.
#include <base/json.hpp>

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

namespace json
{
namespace
{
using Value = rapidjson::Value;
using rapidjson::SizeType;

// Key-to-pointer escaping of one member name taken literally.
std::string escapeToken(std::string_view name)
{
    // One pass over the name, so the tilde of an inserted "~1" is not escaped again: "a/b~"
    // becomes "a~1b~0".
    std::string token;
    token.reserve(name.size());
    for (const char c : name)
    {
        if (c == '~')
        {
            token += "~0";
        }
        else if (c == '/')
        {
            token += "~1";
        }
        else
        {
            token.push_back(c);
        }
    }
    return token;
}

// Appends element to the array at slot, or puts a fresh array holding only
// the element there when slot holds anything else.
void appendTo(Value& slot, Value& element, Value::AllocatorType& allocator)
{
    if (!slot.IsArray())
    {
        slot.SetArray();
    }
    // PushBack moves the element and leaves it null, so its contents must already live in this
    // allocator.
    slot.PushBack(element, allocator);
}

// Goes depth first and throws at the first repeated name. Each object has its own set, so a parent
// and its child may share a name.
void checkDuplicates(const Value& value)
{
    if (value.IsObject())
    {
        std::unordered_set<std::string_view> seen;
        for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it)
        {
            if (!seen.insert(stringView(it->name)).second)
            {
                throw std::runtime_error(fmt::format("Duplicate key '{}' found in JSON object.", stringView(it->name)));
            }
            checkDuplicates(it->value);
        }
    }
    else if (value.IsArray())
    {
        for (const auto& element : value.GetArray())
        {
            checkDuplicates(element);
        }
    }
}

// Keeps the first member of each name and returns how many were erased. Repeats inside an erased
// value are not counted: {"a":1,"a":{"c":1,"c":2}} gives 1.
size_t eraseDuplicates(Value& value)
{
    size_t removed = 0;
    if (value.IsObject())
    {
        // Names before the current member never move, so views on them hold.
        std::unordered_set<std::string_view> seen;
        // Against a const end: two member iterators make rapidjson's != ambiguous in C++20.
        for (auto it = value.MemberBegin(); it != std::as_const(value).MemberEnd();)
        {
            if (!seen.insert(stringView(it->name)).second)
            {
                // Erasing moves the later members down one place and returns the position of the
                // next one, so the loop must not step forward here.
                it = value.EraseMember(it);
                ++removed;
                continue;
            }
            removed += eraseDuplicates(it->value);
            ++it;
        }
    }
    else if (value.IsArray())
    {
        for (auto& element : value.GetArray())
        {
            removed += eraseDuplicates(element);
        }
    }
    return removed;
}

// Lists only what is not an object: {"a":{"b":1},"c":[{"d":2}]} gives "a.b" and "c". Arrays are
// not entered, and an empty object adds no path.
void collectFieldPaths(const Value& object, const std::string& prefix, std::vector<std::string>& paths)
{
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it)
    {
        // Names are taken as text up to their first NUL byte.
        std::string path = prefix.empty() ? std::string(it->name.GetString()) : prefix + "." + it->name.GetString();
        if (it->value.IsObject())
        {
            collectFieldPaths(it->value, path, paths);
        }
        else
        {
            paths.push_back(std::move(path));
        }
    }
}
} // namespace

std::optional<Json> Json::getJson(std::string_view basePointerPath) const
{
    const auto* value = lookup(basePointerPath);
    if (value == nullptr)
    {
        return std::nullopt;
    }
    // The result is a deep copy in a block of its own, so it stays usable after this document is
    // gone.
    return Json(*value);
}

std::optional<std::vector<Json>> Json::getArray(std::string_view basePointerPath) const
{
    const auto* value = lookup(basePointerPath);
    if (value == nullptr || !value->IsArray())
    {
        return std::nullopt;
    }
    // An empty array gives an empty vector; nullopt is kept for a missing path or a value of
    // another type.
    std::vector<Json> elements;
    elements.reserve(value->Size());
    for (const auto& element : value->GetArray())
    {
        elements.emplace_back(element);
    }
    return elements;
}

std::optional<std::vector<std::tuple<std::string, Json>>> Json::getObject(std::string_view basePointerPath) const
{
    const auto* value = lookup(basePointerPath);
    if (value == nullptr || !value->IsObject())
    {
        return std::nullopt;
    }
    // A vector of pairs keeps the members' order, and repeated names too.
    std::vector<std::tuple<std::string, Json>> members;
    members.reserve(value->MemberCount());
    for (auto it = value->MemberBegin(); it != value->MemberEnd(); ++it)
    {
        members.emplace_back(std::string(it->name.GetString()), Json(it->value));
    }
    return members;
}

std::optional<std::vector<std::string>> Json::getFields(std::string_view basePointerPath) const
{
    const auto* value = lookup(basePointerPath);
    if (value == nullptr || !value->IsObject())
    {
        return std::nullopt;
    }
    std::vector<std::string> names;
    names.reserve(value->MemberCount());
    for (auto it = value->MemberBegin(); it != value->MemberEnd(); ++it)
    {
        names.emplace_back(stringView(it->name));
    }
    return names;
}

std::optional<std::vector<std::string>> Json::getFieldPaths() const
{
    if (!m_document.IsObject())
    {
        return std::nullopt;
    }
    std::vector<std::string> paths;
    collectFieldPaths(m_document, {}, paths);
    return paths;
}

void Json::appendJson(const Json& value, std::string_view basePointerPath)
{
    const auto pointer = parsePath(basePointerPath, INVALID_POINTER);
    // Copied before the slot is looked up or created, so a document appended to itself adds its
    // state from before the call.
    Value element(value.m_document, allocator());
    auto* slot = find(pointer);
    appendTo(slot != nullptr ? *slot : create(pointer), element, allocator());
}

void Json::appendString(std::string_view value, std::string_view basePointerPath)
{
    appendString(value, parsePath(basePointerPath, INVALID_POINTER));
}

void Json::appendString(std::string_view value, const rapidjson::Pointer& pointer)
{
    // An empty view may carry a null data pointer, so a literal takes its place. Passing the
    // allocator makes the library copy the bytes, so the caller's text may go away afterwards.
    Value element(value.empty() ? "" : value.data(), static_cast<SizeType>(value.size()), allocator());
    auto* slot = find(pointer);
    appendTo(slot != nullptr ? *slot : create(pointer), element, allocator());
}

bool Json::editInPlace(std::string_view basePointerPath,
                       const std::function<void(rapidjson::Value&, rapidjson::Document::AllocatorType&)>& edit)
{
    return editInPlace(parsePath(basePointerPath, INVALID_POINTER), edit);
}

bool Json::erase(std::string_view basePointerPath)
{
    // The whole document has no parent to be removed from, so it becomes null instead, and the
    // answer is true even if it was null already.
    if (basePointerPath.empty())
    {
        m_document.SetNull();
        return true;
    }
    return erase(parsePath(basePointerPath, INVALID_POINTER));
}

// Returns whether at least one member went. A matching member goes with all below it, so the test
// never sees the names inside. Recursion enters objects only, not objects held in arrays.
bool Json::eraseIfKey(const std::function<bool(const std::string&)>& test,
                      bool recursive,
                      const std::string& basePointerPath)
{
    auto* object = find(parsePath(basePointerPath, INVALID_POINTER));
    if (object == nullptr || !object->IsObject())
    {
        return false;
    }
    bool removed = false;
    for (auto it = object->MemberBegin(); it != std::as_const(*object).MemberEnd();)
    {
        const std::string name(it->name.GetString(), it->name.GetStringLength());
        if (test(name))
        {
            it = object->EraseMember(it);
            removed = true;
            continue;
        }
        if (recursive && it->value.IsObject())
        {
            // The call stands left of the ||, or an earlier removal would short-circuit it and
            // leave nested objects unvisited. The name is escaped because the path is parsed
            // again: member "a/b" under "/x" is reached as "/x/a~1b".
            removed = eraseIfKey(test, true, basePointerPath + "/" + escapeToken(name)) || removed;
        }
        ++it;
    }
    return removed;
}

size_t Json::eraseMembersByValue(std::string_view basePointerPath, const Json& value)
{
    auto* object = find(parsePath(basePointerPath, INVALID_POINTER));
    // An empty object may have no member storage, so it must leave before the first member's
    // address is taken.
    if (object == nullptr || !object->IsObject() || object->ObjectEmpty())
    {
        return 0;
    }
    const Value& wanted = value.m_document;
    auto* members = &*object->MemberBegin();
    const size_t count = object->MemberCount();
    size_t first = 0;
    // Uses the library's equality: 1 equals 1.0, and objects match whatever their member order. If
    // nothing matches, the call ends before the vectors below are allocated.
    while (first < count && !(members[first].value == wanted))
    {
        ++first;
    }
    if (first == count)
    {
        return 0;
    }

    std::vector<bool> marked(count, false);
    for (size_t i = first; i < count; ++i)
    {
        marked[i] = members[i].value == wanted;
    }
    std::vector<size_t> order(count);
    std::iota(order.begin(), order.end(), size_t {0});
    // Sorts positions, not members, to bring equal names together. The index breaks ties because
    // std::sort is not stable, and each group must keep document order.
    std::sort(order.begin(),
              order.end(),
              [members](size_t a, size_t b)
              {
                  const auto cmp = stringView(members[a].name).compare(stringView(members[b].name));
                  return cmp != 0 ? cmp < 0 : a < b;
              });

    // Per name, remove equal values only while they are what a first-match
    // lookup finds; the first differing member of a name stops it.
    std::vector<bool> removed(count, false);
    size_t removedCount = 0;
    for (size_t g = 0; g < count;)
    {
        size_t end = g;
        const auto name = stringView(members[order[g]].name);
        while (end < count && stringView(members[order[end]].name) == name)
        {
            ++end;
        }
        // Erasing null from {"a":null,"b":1,"a":null,"a":2,"a":null}: the group of "a" is 0, 2, 3,
        // 4. Positions 0 and 2 go, the 2 at position 3 stops the loop, and the null at 4 stays.
        for (size_t i = g; i < end && marked[order[i]]; ++i)
        {
            removed[order[i]] = true;
            ++removedCount;
        }
        g = end;
    }

    // Closes the gaps in one pass, in document order. It runs only after all groups are decided,
    // since they read names at the old positions. In the example above, members 1, 3 and 4 move to
    // 0, 1 and 2.
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i)
    {
        if (removed[i])
        {
            continue;
        }
        // Assignment moves the source and leaves it null, so a member already in place is left
        // alone.
        if (kept != i)
        {
            members[kept].name = members[i].name;
            members[kept].value = members[i].value;
        }
        ++kept;
    }
    // Cuts off the leftover tail, positions 3 and 4 in the example. The range is empty when
    // matches were found but each stood behind a differing member of its name; the result is then
    // 0.
    object->EraseMember(object->MemberBegin() + kept, object->MemberEnd());
    return removedCount;
}

size_t Json::eraseDuplicateKeys()
{
    return eraseDuplicates(m_document);
}

std::optional<base::Error> Json::checkDuplicateKeys() const
{
    // A root that is not an object gives nullopt without a walk, even an array holding objects.
    if (!m_document.IsObject())
    {
        return std::nullopt;
    }
    try
    {
        // The walk reports a repeat by throwing, which leaves every level at once; the message
        // becomes the returned error.
        checkDuplicates(m_document);
    }
    catch (const std::exception& e)
    {
        return base::Error {e.what()};
    }
    return std::nullopt;
}

Json Json::makeSingleMemberObject(const std::string& name, const Json& value)
{
    Json result;
    auto& alloc = result.allocator();
    // A new document is null, and AddMember needs an object. The name is then taken literally, not
    // as a path, so "a/b" makes one member.
    result.m_document.SetObject();
    result.m_document.AddMember(Value(name.data(), static_cast<SizeType>(name.size()), alloc),
                                Value(value.m_document, alloc),
                                alloc);
    return result;
}

void Json::setStringKeyPath(std::string_view value, std::string_view basePointerPath)
{
    const auto pointer = parsePath(basePointerPath, INVALID_POINTER);
    Value text(value.empty() ? "" : value.data(), static_cast<SizeType>(value.size()), allocator());
    // Assignment moves the text into the slot, which is why it was built with this document's
    // allocator.
    createKeyPath(pointer) = text;
}

void Json::setNullKeyPath(std::string_view basePointerPath)
{
    createKeyPath(parsePath(basePointerPath, INVALID_POINTER)).SetNull();
}
} // namespace json
