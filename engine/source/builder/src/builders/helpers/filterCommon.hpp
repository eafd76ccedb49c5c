// The filter helpers' field pointers parsed once per process, and literal roots.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <rapidjson/pointer.h>

#include <base/json.hpp>
#include <builder/parsers/argument.hpp>

// What the filter helpers share: they read the event in place through
// pointers parsed when the helper is built.
namespace builder::builders::opfilter
{
using Event = std::shared_ptr<const json::Json>;

// A parsed path, one for every term of every policy that reads the field:
// content checks a few fields in many decoders.
class FieldPointer
{
public:
    explicit FieldPointer(std::shared_ptr<const rapidjson::Pointer> pointer)
        : m_pointer(std::move(pointer))
    {
    }

    operator const rapidjson::Pointer&() const { return *m_pointer; }

private:
    std::shared_ptr<const rapidjson::Pointer> m_pointer;
};

// Kept for the process: content names a bounded set of fields.
inline FieldPointer pointerOf(const std::string& jsonPath)
{
    static std::mutex mutex;
    static std::unordered_map<std::string, std::shared_ptr<const rapidjson::Pointer>> parsed;
    std::lock_guard lock(mutex);
    if (const auto found = parsed.find(jsonPath); found != parsed.end())
    {
        return FieldPointer(found->second);
    }
    auto pointer = std::make_shared<const rapidjson::Pointer>(json::makeJsonPointer(jsonPath.data(), jsonPath.size()));
    return FieldPointer(parsed.emplace(jsonPath, std::move(pointer)).first->second);
}

inline FieldPointer pointerOf(const Reference& field)
{
    return pointerOf(field.jsonPath());
}

// The root value of a literal's document.
inline const rapidjson::Value& rootOf(const json::Json& document)
{
    static const rapidjson::Pointer ROOT;
    return *document.at(ROOT);
}
} // namespace builder::builders::opfilter
