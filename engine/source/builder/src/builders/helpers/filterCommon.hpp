// The filter helpers' field pointers parsed once per process, literal roots and the
// untraced filters' direct form.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include <rapidjson/pointer.h>

#include <base/expression.hpp>
#include <base/json.hpp>
#include <base/result.hpp>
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

// A filter built without traces, which only says whether it holds of the
// event read in place: its term takes `form` as its direct form, which runs
// the test with no result made and no call between.
class DirectFilter
{
public:
    // Holds: bool(const json::Json& event).
    template<typename Holds>
    explicit DirectFilter(Holds holds)
        : m_form(std::make_shared<const Form<Holds>>(std::move(holds)))
    {
    }

    base::result::Result<bool> operator()(const Event& event) const
    {
        const bool holds = m_form->holds(*event);
        return base::result::Result<bool>(holds, holds);
    }

    std::shared_ptr<const base::DirectTerm> form() const { return m_form; }

private:
    class Test : public base::DirectTerm
    {
    public:
        virtual bool holds(const json::Json& event) const = 0;
    };

    template<typename Holds>
    class Form final : public Test
    {
    public:
        explicit Form(Holds holds)
            : m_holds(std::move(holds))
        {
        }
        bool holds(const json::Json& event) const override { return m_holds(event); }
        bool run(json::Json& event, const std::shared_ptr<const json::Json>&) const override { return m_holds(event); }

    private:
        Holds m_holds;
    };

    std::shared_ptr<const Test> m_form;
};

// The root value of a literal's document.
inline const rapidjson::Value& rootOf(const json::Json& document)
{
    static const rapidjson::Pointer ROOT;
    return *document.at(ROOT);
}
} // namespace builder::builders::opfilter
