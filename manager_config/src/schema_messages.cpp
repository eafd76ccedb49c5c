// The schema problems' messages and paths, from the validator's report.
#include <algorithm>

#include "json_text.hpp"
#include "schema_problems.hpp"

namespace manager_config
{
// Builds the text of a schema problem from the validator's report, whose member names are read as
// the failed keywords. problemMessage drives this: where the detail holds nested errors,
// innermostKeyword descends to the first one that has none below it, and that keyword picks the
// wording. The pointer functions write every token with the same escaping, whether they start from
// a parsed pointer or from a reference.
std::string escapeToken(std::string_view name)
{
    std::string escaped;
    escaped.reserve(name.size());
    for (char c : name)
    {
        if (c == '~')
            escaped += "~0";
        else if (c == '/')
            escaped += "~1";
        else
            escaped += c;
    }
    return escaped;
}

std::string pointerText(const rapidjson::Pointer& pointer)
{
    // The root pointer has no tokens and gives an empty text; the tokens "a/b" and "c" give
    // "/a~1b/c".
    std::string text;
    for (std::size_t i = 0; i < pointer.GetTokenCount(); ++i)
    {
        const auto& token = pointer.GetTokens()[i];
        text += "/" + escapeToken(std::string_view(token.name, token.length));
    }
    return text;
}

std::string refToPointer(std::string_view reference)
{
    auto hash = reference.find('#');
    if (hash == std::string_view::npos)
    {
        return {};
    }
    auto fragment = reference.substr(hash);
    // The fragment keeps its "#", which makes RapidJSON read it in URI form and decode percent
    // escapes: "#/a%20b" becomes "/a b".
    rapidjson::Pointer pointer(fragment.data(), fragment.size());
    if (!pointer.IsValid())
    {
        // A fragment that is no valid pointer is returned as it stands, without the "#".
        return std::string(fragment.substr(1));
    }
    return pointerText(pointer);
}

std::string_view stringMember(const rapidjson::Value& object, std::string_view name)
{
    return stringOrEmpty(findMember(object, name));
}

bool expectsBoolean(const rapidjson::Value& detail)
{
    if (detail.IsArray())
    {
        // With a list of reports, one that expects a boolean is enough.
        return std::any_of(detail.Begin(), detail.End(), [](const rapidjson::Value& item) { return expectsBoolean(item); });
    }
    const auto* expected = findMember(detail, "expected");
    if (expected == nullptr || !expected->IsArray())
    {
        return false;
    }
    return std::any_of(expected->Begin(),
                       expected->End(),
                       [](const rapidjson::Value& type) { return stringOrEmpty(&type) == "boolean"; });
}

namespace
{
// The report of the alternatives held in an "errors" member, or null.
const rapidjson::Value* alternatives(const rapidjson::Value& detail)
{
    const auto* errors = findMember(detail, "errors");
    if (errors == nullptr)
    {
        return nullptr;
    }
    if (errors->IsArray())
    {
        // Only the first alternative's report is followed, so the message tells of that one alone.
        return errors->Empty() ? nullptr : &(*errors)[0];
    }
    return errors->IsObject() ? errors : nullptr;
}

std::string missingNames(const rapidjson::Value& detail)
{
    const auto* missing = findMember(detail, "missing");
    if (missing == nullptr || !missing->IsArray() || missing->Empty())
    {
        return {};
    }
    std::string names;
    for (const auto& name : missing->GetArray())
    {
        names += (names.empty() ? "" : ", ") + std::string(stringOrEmpty(&name));
    }
    return ": " + names;
}
} // namespace

std::string innermostKeyword(const rapidjson::Value& report, std::string keyword, const rapidjson::Value*& detail)
{
    const rapidjson::Value* current = &report;
    // Looks only at the first member of each level. For {"allOf": {"errors": [{"type": {}}]}} it
    // steps into the list's first entry and returns "type", with `detail` set to that member's
    // value.
    while (current->IsObject() && !current->ObjectEmpty())
    {
        const auto& first = *current->MemberBegin();
        std::string name(first.name.GetString(), first.name.GetStringLength());
        const auto* inner = first.value.IsObject() ? findMember(first.value, "errors") : nullptr;
        if (inner != nullptr && ((inner->IsArray() && !inner->Empty()) || inner->IsObject()))
        {
            current = inner->IsArray() ? &(*inner)[0] : inner;
            // Remembered in case the next level is empty or no object: the loop then ends with
            // this keyword, and `detail` stays as the caller passed it.
            keyword = std::move(name);
            continue;
        }
        // Points into the report, which therefore has to outlive its use.
        detail = &first.value;
        return name;
    }
    return keyword;
}

std::string problemMessage(std::string_view keyword, const rapidjson::Value* detail, std::string_view schemaPointer)
{
    std::string name(keyword);
    if (detail != nullptr && detail->IsObject())
    {
        if (const auto* report = alternatives(*detail))
        {
            // Moves `detail` to the nested failure as well, so the tests below look at the values
            // belonging to the new name.
            name = innermostKeyword(*report, name, detail);
        }
    }

    std::string message;
    if (name == "additionalProperties")
    {
        message = "unknown option (does not satisfy 'additionalProperties')";
    }
    else if (name == "type")
    {
        message = "wrong value type (does not satisfy 'type')";
        if (detail != nullptr && expectsBoolean(*detail))
        {
            message += "; booleans are yes/no";
        }
    }
    else if (name == "required")
    {
        message = "missing mandatory option (does not satisfy 'required')";
        if (detail != nullptr && detail->IsObject())
        {
            message += missingNames(*detail);
        }
    }
    else
    {
        message = "does not satisfy '" + name + "'";
    }
    // An empty pointer, the schema's root, is shown as "/".
    return message + " [schema " + (schemaPointer.empty() ? std::string("/") : std::string(schemaPointer)) + "]";
}
} // namespace manager_config
