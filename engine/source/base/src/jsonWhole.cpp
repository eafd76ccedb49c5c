// Whole-document operations: erasing root members by key prefix, extracting the members
// into documents, and schema validation.
#include <base/json.hpp>

#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <rapidjson/schema.h>
#include <rapidjson/stringbuffer.h>

namespace json
{
void Json::eraseByKeyPrefix(std::string_view prefix)
{
    if (prefix.empty())
    {
        throw std::runtime_error("Prefix must not be empty");
    }
    if (!m_document.IsObject())
    {
        throw std::runtime_error("Root JSON value is not an object");
    }
    // Most names differ from the prefix in their first byte, read without
    // their length (the text ends in a zero byte, an empty name's too): only
    // those that share it are compared further. The members are walked by a
    // pointer kept in this loop, not found again from the document for each
    // of them.
    if (m_document.MemberCount() == 0)
    {
        return;
    }
    const char first = prefix.front();
    const auto rest = prefix.substr(1);
    auto* const begin = &*m_document.MemberBegin();
    auto* member = begin;
    for (auto* end = begin + m_document.MemberCount(); member != end;)
    {
        if (member->name.GetString()[0] != first)
        {
            ++member;
            continue;
        }
        const auto text = stringView(member->name);
        if (text.empty() || !text.substr(1).starts_with(rest))
        {
            ++member;
            continue;
        }
        // The members after it move down into its place, in order.
        m_document.EraseMember(m_document.MemberBegin() + (member - begin));
        --end;
    }
}

std::unordered_map<std::string, Json> Json::extractObjectMembers()
{
    if (!m_document.IsObject())
    {
        throw std::runtime_error("extractObjectMembers called on non-object Json");
    }
    std::unordered_map<std::string, Json> members;
    members.reserve(m_document.MemberCount());
    for (auto it = m_document.MemberBegin(); it != std::as_const(m_document).MemberEnd(); ++it)
    {
        // The value is moved, not copied: its storage stays in this pool.
        // The library's pool cannot grow a container it did not allocate
        // until it holds a chunk, so the document starts on an empty arena,
        // the smallest pool that has one.
        Json extracted {rapidjson::Value()};
        static_cast<rapidjson::Value&>(extracted.m_document) = it->value;
        members.try_emplace(std::string(it->name.GetString(), it->name.GetStringLength()), std::move(extracted));
    }
    return members;
}

std::optional<base::Error> Json::validate(const Json& schema) const
{
    const rapidjson::SchemaDocument schemaDocument(schema.m_document);
    rapidjson::SchemaValidator validator(schemaDocument);
    if (m_document.Accept(validator))
    {
        return std::nullopt;
    }
    rapidjson::StringBuffer schemaPointer;
    rapidjson::StringBuffer documentPointer;
    validator.GetInvalidSchemaPointer().StringifyUriFragment(schemaPointer);
    validator.GetInvalidDocumentPointer().StringifyUriFragment(documentPointer);
    return base::Error {fmt::format("Invalid JSON schema: [{}], [{}]",
                                    std::string_view(schemaPointer.GetString(), schemaPointer.GetSize()),
                                    std::string_view(documentPointer.GetString(), documentPointer.GetSize()))};
}
} // namespace json
