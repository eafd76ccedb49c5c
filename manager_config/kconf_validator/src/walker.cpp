// The validator's walker: each keyword of a node applied to a value, failures reported.
#include "walker.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

#include "jsonValue.hpp"
#include "pointer.hpp"

namespace kconf_validator
{
namespace
{
// Checks one JSON value against a compiled schema node and gathers the failures in a JSON report.
// walk settles the type, hands objects and arrays to methods that call walk again for their
// contents, and finishes with endValue. fail adds an error to the report and records the first
// one; in first-failure mode that also raises m_stopped, which the loops test in order to unwind.
// m_pointer holds the path of the value in hand, so code that extends it must cut it back.
// Combining keywords run separate walkers with their own reports, copied into this one when
// needed.
std::string_view textOf(const rapidjson::Value& value)
{
    return {value.GetString(), value.GetStringLength()};
}

// An empty mask means that no type is demanded. An integer also counts as a number, so 5 passes
// where only Number is set, but a value of type Number does not pass where only Integer is set.
bool typeAllowed(unsigned types, JsonType type)
{
    if (types == 0 || (types & static_cast<unsigned>(type)) != 0)
    {
        return true;
    }
    return type == JsonType::Integer && (types & static_cast<unsigned>(JsonType::Number)) != 0;
}
} // namespace

// The schema and the report are held by reference and must outlive the walker. The report must
// already be a JSON object, because addError looks members up in it. The pointer is the path of
// the value to be walked, empty for a whole document, and starts each path that is reported.
Walker::Walker(const CompiledSchema& schema, Mode mode, rapidjson::Document& report, std::string pointer)
    : m_schema(schema)
    , m_mode(mode)
    , m_report(report)
    , m_pointer(std::move(pointer))
{
}

// Copies the characters into the report's allocator, so the report does not depend on the document
// or on temporary strings such as those built for the references.
rapidjson::Value Walker::text(std::string_view value)
{
    return rapidjson::Value(value.data(), static_cast<rapidjson::SizeType>(value.size()), allocator());
}

// On entry m_pointer must be the path of this value. A wrong type returns at once, before anything
// inside the value is read, so it yields a single "type" error however much else is wrong below
// it.
bool Walker::walk(const rapidjson::Value& value, const Node& declared)
{
    // Failures carry the target's pointer, so a value declared by a plain "$ref" is reported
    // against the definition and not against the place that refers to it.
    const Node& node = declared.target();
    if (node.trivial)
    {
        return true;
    }
    const auto type = typeOf(value);
    if (!typeAllowed(node.types, type))
    {
        // The allowed types are listed in this fixed order, whatever order the schema gave them
        // in.
        rapidjson::Value expected(rapidjson::kArrayType);
        for (const auto allowed : {JsonType::Null, JsonType::Boolean, JsonType::Object, JsonType::Array, JsonType::String})
        {
            if ((node.types & static_cast<unsigned>(allowed)) != 0)
            {
                // StringRef stores only the pointer, so the names from typeName must live as long
                // as the report.
                expected.PushBack(rapidjson::StringRef(typeName(allowed)), allocator());
            }
        }
        // Number already covers integers, so when both bits are set only "number" is listed.
        if ((node.types & static_cast<unsigned>(JsonType::Number)) != 0)
        {
            expected.PushBack("number", allocator());
        }
        else if ((node.types & static_cast<unsigned>(JsonType::Integer)) != 0)
        {
            expected.PushBack("integer", allocator());
        }
        rapidjson::Value detail(rapidjson::kObjectType);
        detail.AddMember("expected", expected, allocator());
        detail.AddMember("actual", rapidjson::StringRef(typeName(type)), allocator());
        fail(node, "type", detail, m_pointer, m_pointer);
        return false;
    }

    bool valid = true;
    switch (value.GetType())
    {
        case rapidjson::kStringType:
            if (!checkString(value, node))
            {
                return false;
            }
            break;
        case rapidjson::kNumberType:
            if (!checkNumber(value, node))
            {
                return false;
            }
            break;
        case rapidjson::kObjectType: valid = walkObject(value, node); break;
        case rapidjson::kArrayType: valid = walkArray(value, node); break;
        // Null, true and false have no checks of their own kind and go on to endValue.
        default: break;
    }
    // A failure further down has already been reported and has ended the walk; running endValue
    // now would add a second one.
    if (m_stopped)
    {
        return false;
    }
    // endValue stands first so that a failed member or item cannot short-circuit it when the walk
    // continues on errors.
    return endValue(value, node) && valid;
}

// Length comes before pattern and the first failure returns, so a string that breaks both is
// reported for its length alone.
bool Walker::checkString(const rapidjson::Value& value, const Node& node)
{
    const auto string = textOf(value);
    // The string is measured only if a bound exists.
    if ((node.minLength || node.maxLength)
        && !withinCount(node, codePoints(string), node.minLength, "minLength", node.maxLength, "maxLength"))
    {
        return false;
    }
    if (node.pattern && !node.pattern->search(string))
    {
        rapidjson::Value detail(rapidjson::kObjectType);
        detail.AddMember("actual", text(string), allocator());
        fail(node, "pattern", detail, m_pointer, m_pointer);
        return false;
    }
    return true;
}

// Checks minimum, maximum and multipleOf in that order and reports only the first one broken.
bool Walker::checkNumber(const rapidjson::Value& value, const Node& node)
{
    // Reports the broken bound and returns false, so callers can return its result directly. Both
    // numbers are copied, because the report needs values from its own allocator.
    auto bounded = [&](const char* keyword, const rapidjson::Value& bound, const char* exclusiveName, bool exclusive)
    {
        rapidjson::Value detail(rapidjson::kObjectType);
        detail.AddMember("actual", rapidjson::Value(value, allocator()), allocator());
        detail.AddMember("expected", rapidjson::Value(bound, allocator()), allocator());
        // The flag is added only for an exclusive bound, to explain a failure where "actual" may
        // equal "expected".
        if (exclusive)
        {
            detail.AddMember(rapidjson::StringRef(exclusiveName), true, allocator());
        }
        fail(node, keyword, detail, m_pointer, m_pointer);
        return false;
    };
    if (node.minimum != nullptr)
    {
        const auto order = compareNumbers(value, *node.minimum);
        // The exclusive flag turns equality into a failure. With a minimum of 1, the value 0
        // always fails, while 1 fails only if exclusiveMinimum is set.
        if (node.exclusiveMinimum ? order <= 0 : order < 0)
        {
            return bounded("minimum", *node.minimum, "exclusiveMinimum", node.exclusiveMinimum);
        }
    }
    if (node.maximum != nullptr)
    {
        const auto order = compareNumbers(value, *node.maximum);
        if (node.exclusiveMaximum ? order >= 0 : order > 0)
        {
            return bounded("maximum", *node.maximum, "exclusiveMaximum", node.exclusiveMaximum);
        }
    }
    if (node.multipleOf != nullptr && !isMultipleOf(value, *node.multipleOf))
    {
        // No exclusive name is needed here: with the flag false, the null pointer is never read.
        return bounded("multipleOf", *node.multipleOf, nullptr, false);
    }
    return true;
}

// Shared by string lengths, member counts and item counts; the caller passes the keywords to
// report. Both bounds are inclusive and an absent one is not checked. With a maximum of 2, a count
// of 2 passes and 3 gives "actual" 3 and "expected" 2.
bool Walker::withinCount(const Node& node,
                         std::size_t actual,
                         const std::optional<std::size_t>& minimum,
                         const char* minimumKeyword,
                         const std::optional<std::size_t>& maximum,
                         const char* maximumKeyword)
{
    const char* keyword = nullptr;
    std::size_t bound = 0;
    if (minimum && actual < *minimum)
    {
        keyword = minimumKeyword;
        bound = *minimum;
    }
    else if (maximum && actual > *maximum)
    {
        keyword = maximumKeyword;
        bound = *maximum;
    }
    if (keyword == nullptr)
    {
        return true;
    }
    rapidjson::Value detail(rapidjson::kObjectType);
    detail.AddMember("actual", static_cast<uint64_t>(actual), allocator());
    detail.AddMember("expected", static_cast<uint64_t>(bound), allocator());
    fail(node, keyword, detail, m_pointer, m_pointer);
    return false;
}

// Walks the members in document order and only then checks the object as a whole, since required
// names and dependencies can be judged only when all members have been seen.
bool Walker::walkObject(const rapidjson::Value& value, const Node& node)
{
    bool valid = true;
    // One flag for each entry of node.properties, at the same index; walkMember sets them and
    // endObject reads them.
    std::vector<char> present(node.properties.size(), 0);
    const auto objectPointer = m_pointer;
    for (const auto& member : value.GetObject())
    {
        m_pointer += '/';
        m_pointer += escapeToken(textOf(member.name));
        // The call stands before && so that a member is still walked after an earlier one has
        // failed.
        valid = walkMember(member, node, present, objectPointer) && valid;
        // Cuts the path back to the object's own before the next member or endObject uses it.
        m_pointer.resize(objectPointer.size());
        if (m_stopped)
        {
            return false;
        }
    }
    return endObject(value, node, present) && valid;
}

// Finds the schemas that apply to one member and walks its value against each. A listed property
// and matching patterns apply together; additionalProperties is consulted only when neither gives
// a schema.
bool Walker::walkMember(const rapidjson::Value::Member& member,
                        const Node& node,
                        std::vector<char>& present,
                        const std::string& objectPointer)
{
    const auto name = textOf(member.name);
    const Node* schema = nullptr;
    if (const auto known = node.propertyIndex.find(std::string(name)); known != node.propertyIndex.end())
    {
        // Marked before the value is checked, so a member with a bad value still counts as present
        // for "required" and dependencies.
        present[known->second] = 1;
        schema = node.properties[known->second].schema;
    }
    std::vector<const Node*> patterned;
    for (const auto& [pattern, patternSchema] : node.patternProperties)
    {
        if (pattern.search(name))
        {
            patterned.push_back(patternSchema);
        }
    }
    if (schema == nullptr && patterned.empty())
    {
        if (node.additionalProperties != nullptr)
        {
            schema = node.additionalProperties;
        }
        else if (!node.additionalPropertiesAllowed)
        {
            rapidjson::Value detail(rapidjson::kObjectType);
            detail.AddMember("disallowed", text(name), allocator());
            // The report names the object that holds the unknown member, while the first failure
            // points to the member itself: "#/remote/https" against "/remote/https/foo".
            fail(node, "additionalProperties", detail, objectPointer, m_pointer);
            return false;
        }
    }
    bool valid = true;
    if (schema != nullptr)
    {
        valid = walk(member.value, *schema);
    }
    for (const auto* patternSchema : patterned)
    {
        // Several schemas may apply to one value, so in first-failure mode the rest are skipped
        // once one of them fails.
        if (m_stopped)
        {
            return false;
        }
        valid = walk(member.value, *patternSchema) && valid;
    }
    return valid;
}

// Checks required names, then the member count, then dependencies, and returns at the first of the
// three that fails.
bool Walker::endObject(const rapidjson::Value& value, const Node& node, const std::vector<char>& present)
{
    if (node.hasRequired)
    {
        rapidjson::Value missing(rapidjson::kArrayType);
        for (std::size_t i = 0; i < node.properties.size(); ++i)
        {
            if (node.properties[i].required && present[i] == 0)
            {
                missing.PushBack(text(node.properties[i].name), allocator());
            }
        }
        // All missing names go into one error instead of one error each.
        if (!missing.Empty())
        {
            rapidjson::Value detail(rapidjson::kObjectType);
            detail.AddMember("missing", missing, allocator());
            fail(node, "required", detail, m_pointer, m_pointer);
            return false;
        }
    }
    if (!withinCount(node, value.MemberCount(), node.minProperties, "minProperties", node.maxProperties, "maxProperties"))
    {
        return false;
    }
    if (!node.hasDependencies)
    {
        return true;
    }
    rapidjson::Value errors(rapidjson::kObjectType);
    for (std::size_t i = 0; i < node.properties.size(); ++i)
    {
        const auto& source = node.properties[i];
        if (present[i] == 0)
        {
            continue;
        }
        // A dependency is either a list of names or a schema. With "a" needing "b" and "c", an
        // object holding "a" and "c" gets an entry "a" whose missing list is ["b"].
        if (source.hasNameDependencies)
        {
            rapidjson::Value missing(rapidjson::kArrayType);
            for (const auto target : source.dependencyTargets)
            {
                if (present[target] == 0)
                {
                    missing.PushBack(text(node.properties[target].name), allocator());
                }
            }
            if (missing.Empty())
            {
                continue;
            }
            // Reported as the "required" failure it amounts to.
            rapidjson::Value required(rapidjson::kObjectType);
            required.AddMember("missing", missing, allocator());
            required.AddMember("instanceRef", text(uriFragment(m_pointer)), allocator());
            required.AddMember(
                "schemaRef",
                text(m_schema.baseUri() + uriFragment(node.pointer + "/dependencies/" + escapeToken(source.name))),
                allocator());
            rapidjson::Value wrapper(rapidjson::kObjectType);
            wrapper.AddMember("required", required, allocator());
            errors.AddMember(text(source.name), wrapper, allocator());
        }
        else if (source.dependencySchema != nullptr)
        {
            rapidjson::Document report(rapidjson::kObjectType);
            // The schema applies to the whole object, not to the value of the member that triggers
            // it.
            if (!alternative(value, *source.dependencySchema, report))
            {
                // The nested report has its own allocator and ends with this block, so it is
                // copied.
                errors.AddMember(text(source.name), rapidjson::Value(report, allocator()), allocator());
            }
        }
    }
    if (errors.ObjectEmpty())
    {
        return true;
    }
    rapidjson::Value detail(rapidjson::kObjectType);
    detail.AddMember("errors", errors, allocator());
    fail(node, "dependencies", detail, m_pointer, m_pointer);
    return false;
}

// Handles items one by one, each against its schema and then for uniqueness, and leaves the item
// count until last.
bool Walker::walkArray(const rapidjson::Value& value, const Node& node)
{
    bool valid = true;
    const auto arrayPointer = m_pointer;
    // Maps the hash of each earlier item to its index, so an item is compared only with those that
    // share its hash. Items that equalValues holds equal must therefore have equal hashes, or a
    // duplicate would be missed.
    std::unordered_multimap<std::uint64_t, rapidjson::SizeType> seen;
    for (rapidjson::SizeType i = 0; i < value.Size(); ++i)
    {
        m_pointer += '/';
        m_pointer += std::to_string(i);
        const auto& item = value[i];
        const Node* schema = node.itemsList;
        if (node.tupleItems)
        {
            // With two tuple schemas, items 0 and 1 use their own and item 2 onwards falls to
            // additionalItems.
            if (i < node.itemsTuple.size())
            {
                schema = node.itemsTuple[i];
            }
            else if (node.additionalItems != nullptr)
            {
                schema = node.additionalItems;
            }
            else if (!node.additionalItemsAllowed)
            {
                rapidjson::Value detail(rapidjson::kObjectType);
                detail.AddMember("disallowed", static_cast<uint64_t>(i), allocator());
                // When the walk continues, each surplus item gives an error of its own.
                fail(node, "additionalItems", detail, arrayPointer, m_pointer);
                valid = false;
            }
        }
        if (schema != nullptr && !m_stopped)
        {
            valid = walk(item, *schema) && valid;
        }
        if (node.uniqueItems && !m_stopped)
        {
            const auto hash = hashValue(item);
            // The largest value serves as "not found"; no index can reach it, because i stays
            // below Size().
            auto first = std::numeric_limits<rapidjson::SizeType>::max();
            const auto [from, to] = seen.equal_range(hash);
            for (auto it = from; it != to; ++it)
            {
                // A shared hash proves nothing, so the values are compared too. Taking the lowest
                // index makes the result independent of the map's order: for ["x", "y", "x", "x"]
                // the pairs are [0,2] and [0,3].
                if (it->second < first && equalValues(value[it->second], item))
                {
                    first = it->second;
                }
            }
            if (first != std::numeric_limits<rapidjson::SizeType>::max())
            {
                rapidjson::Value duplicates(rapidjson::kArrayType);
                duplicates.PushBack(static_cast<uint64_t>(first), allocator());
                duplicates.PushBack(static_cast<uint64_t>(i), allocator());
                rapidjson::Value detail(rapidjson::kObjectType);
                detail.AddMember("duplicates", duplicates, allocator());
                fail(node, "uniqueItems", detail, arrayPointer, m_pointer);
                valid = false;
            }
            seen.emplace(hash, i);
        }
        m_pointer.resize(arrayPointer.size());
        if (m_stopped)
        {
            return false;
        }
    }
    if (!withinCount(node, value.Size(), node.minItems, "minItems", node.maxItems, "maxItems"))
    {
        return false;
    }
    return valid;
}

// Runs the keywords that apply to a value of whatever type, in the order enum, allOf, anyOf,
// oneOf, not; the first group to fail ends the checks.
bool Walker::endValue(const rapidjson::Value& value, const Node& node)
{
    if (node.enumValues != nullptr)
    {
        const auto& values = node.enumValues->GetArray();
        if (std::none_of(values.begin(), values.end(), [&](const rapidjson::Value& v) { return equalValues(v, value); }))
        {
            rapidjson::Value detail(rapidjson::kObjectType);
            // The detail is passed empty; fail adds the two references to it.
            fail(node, "enum", detail, m_pointer, m_pointer);
            return false;
        }
    }
    if (!node.allOf.empty())
    {
        bool all = true;
        for (const auto* schema : node.allOf)
        {
            rapidjson::Document report(rapidjson::kObjectType);
            // There is no early exit here, so even in first-failure mode the errors of each
            // failing schema reach the report: 1 against a string type and a minimum of 2 gives
            // both "type" and "minimum".
            if (!alternative(value, *schema, report))
            {
                all = false;
                merge(report);
            }
        }
        if (!all)
        {
            // The merged errors keep their own keywords, and merge does not record a first
            // failure, so it is recorded here as "allOf". A port of 70000 thus shows "maximum" in
            // the report but "allOf" as the first keyword.
            noteFirst("allOf", m_pointer, node.pointer);
            return false;
        }
    }
    if (!node.anyOf.empty())
    {
        rapidjson::Value errors(rapidjson::kArrayType);
        bool any = false;
        for (const auto* schema : node.anyOf)
        {
            rapidjson::Document report(rapidjson::kObjectType);
            if (alternative(value, *schema, report))
            {
                // One match is enough; the errors gathered so far are dropped.
                any = true;
                break;
            }
            errors.PushBack(rapidjson::Value(report, allocator()), allocator());
        }
        if (!any)
        {
            rapidjson::Value detail(rapidjson::kObjectType);
            detail.AddMember("errors", errors, allocator());
            fail(node, "anyOf", detail, m_pointer, m_pointer);
            return false;
        }
    }
    if (!node.oneOf.empty())
    {
        rapidjson::Value errors(rapidjson::kArrayType);
        // Index of the first schema that matched, or -1 while none has.
        int matched = -1;
        for (std::size_t i = 0; i < node.oneOf.size(); ++i)
        {
            rapidjson::Document report(rapidjson::kObjectType);
            if (!alternative(value, *node.oneOf[i], report))
            {
                errors.PushBack(rapidjson::Value(report, allocator()), allocator());
                continue;
            }
            if (matched < 0)
            {
                matched = static_cast<int>(i);
                continue;
            }
            // A second match settles the failure, so later schemas are not tried and "matches"
            // holds just the first two indexes.
            rapidjson::Value matches(rapidjson::kArrayType);
            matches.PushBack(matched, allocator());
            matches.PushBack(static_cast<int>(i), allocator());
            rapidjson::Value detail(rapidjson::kObjectType);
            detail.AddMember("matches", matches, allocator());
            fail(node, "oneOf", detail, m_pointer, m_pointer);
            return false;
        }
        if (matched < 0)
        {
            rapidjson::Value detail(rapidjson::kObjectType);
            detail.AddMember("errors", errors, allocator());
            fail(node, "oneOf", detail, m_pointer, m_pointer);
            return false;
        }
    }
    if (node.notSchema != nullptr)
    {
        rapidjson::Document report(rapidjson::kObjectType);
        // Here a match is the failure, and the nested report is discarded either way.
        if (alternative(value, *node.notSchema, report))
        {
            rapidjson::Value detail(rapidjson::kObjectType);
            fail(node, "not", detail, m_pointer, m_pointer);
            return false;
        }
    }
    return true;
}

// A separate walker keeps its own m_stopped and first failure, so a failing alternative does not
// stop the caller. It starts from the caller's path, so the nested references are full paths from
// the document root.
bool Walker::alternative(const rapidjson::Value& value, const Node& node, rapidjson::Document& report) const
{
    Walker walker(m_schema, Mode::FirstFailure, report, m_pointer);
    return walker.walk(value, node);
}

// instance goes into the report as a URI fragment; stoppedAt is the plain pointer kept with the
// first failure. They differ when the container is blamed for one of its members or items.
// AddMember moves the detail into the report, so the caller must not use it afterwards.
void Walker::fail(const Node& node,
                  std::string_view keyword,
                  rapidjson::Value& detail,
                  const std::string& instance,
                  const std::string& stoppedAt)
{
    detail.AddMember("instanceRef", text(uriFragment(instance)), allocator());
    detail.AddMember("schemaRef", text(m_schema.baseUri() + uriFragment(node.pointer)), allocator());
    addError(keyword, detail);
    noteFirst(keyword, stoppedAt, node.pointer);
}

// Later failures leave the first one untouched, even when the walk continues on errors.
void Walker::noteFirst(std::string_view keyword, const std::string& stoppedAt, const std::string& schemaPointer)
{
    if (!m_failed)
    {
        m_failed = true;
        m_first = {std::string(keyword), stoppedAt, schemaPointer};
    }
    if (m_mode == Mode::FirstFailure)
    {
        m_stopped = true;
    }
}

// A keyword maps to a single detail object until it fails again, and to an array of details from
// then on. The detail is moved, not copied.
void Walker::addError(std::string_view keyword, rapidjson::Value& detail)
{
    const auto name = rapidjson::StringRef(keyword.data(), static_cast<rapidjson::SizeType>(keyword.size()));
    const auto existing = m_report.FindMember(name);
    // Against a const end: two member iterators make rapidjson's == ambiguous in C++20.
    if (existing == std::as_const(m_report).MemberEnd())
    {
        m_report.AddMember(text(keyword), detail, allocator());
        return;
    }
    if (existing->value.IsObject())
    {
        rapidjson::Value list(rapidjson::kArrayType);
        // PushBack moves the old detail out and leaves null behind, which the next statement
        // replaces with the list.
        list.PushBack(existing->value, allocator());
        existing->value = list;
    }
    existing->value.PushBack(detail, allocator());
}

// Adds each detail through addError, so arrays are taken apart and the result stays a flat list
// for each keyword. Details are copied, because the source report has a different allocator.
void Walker::merge(rapidjson::Value& report)
{
    for (const auto& member : std::as_const(report).GetObject())
    {
        const auto keyword = textOf(member.name);
        if (member.value.IsArray())
        {
            for (const auto& detail : member.value.GetArray())
            {
                rapidjson::Value copy(detail, allocator());
                addError(keyword, copy);
            }
        }
        else
        {
            rapidjson::Value copy(member.value, allocator());
            addError(keyword, copy);
        }
    }
}
} // namespace kconf_validator
