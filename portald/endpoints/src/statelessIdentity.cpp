// Reads the header line of a /stateless batch to check the agent it names against
// the authenticated one, for the forwarding routes.
#include <portald/endpoints/statelessIdentity.hpp>

#include <cstdint>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

namespace portald::endpoints::stateless
{
namespace
{
// Counted after the leading "H " is removed and before any byte order mark is.
constexpr std::size_t kMaxHeaderLine = 8192;
constexpr std::string_view kReserved = "kelto";

// The view points into the document and is valid only as long as that is. Taking the stored length
// keeps names with an embedded NUL whole.
std::string_view nameOf(const rapidjson::Value& name)
{
    return {name.GetString(), name.GetStringLength()};
}

// The member's value when the name occurs exactly once.
const rapidjson::Value* unique(const rapidjson::Value& object, std::string_view name)
{
    const rapidjson::Value* found = nullptr;
    for (const auto& member : object.GetObject())
    {
        if (nameOf(member.name) == name)
        {
            if (found != nullptr)
            {
                // RapidJSON keeps duplicate members, and FindMember would return just the first.
                // Answering null makes a repeated name look the same as a missing one, so the
                // caller refuses both.
                return nullptr;
            }
            found = &member.value;
        }
    }
    return found;
}

// Depth first without recursion: any dotted member name below the value.
bool holdsDottedName(const rapidjson::Value& root)
{
    // An explicit stack instead of recursion keeps call depth constant however deep the JSON
    // nests.
    std::vector<const rapidjson::Value*> pending {&root};
    while (!pending.empty())
    {
        const auto* value = pending.back();
        pending.pop_back();
        if (value->IsObject())
        {
            for (const auto& member : value->GetObject())
            {
                if (nameOf(member.name).find('.') != std::string_view::npos)
                {
                    return true;
                }
                pending.push_back(&member.value);
            }
        }
        else if (value->IsArray())
        {
            for (const auto& element : value->GetArray())
            {
                pending.push_back(&element);
            }
        }
    }
    return false;
}

// Leaves nested objects under a plain "kelto" member as the one accepted spelling.
// "kelto.agent.id" at the top level is refused, as is {"kelto":{"agent.id":"001"}}, while
// "other.kelto" passes. The root must be an object.
bool reservedKeysAreClean(const rapidjson::Value& root)
{
    for (const auto& member : root.GetObject())
    {
        const auto name = nameOf(member.name);
        if (name.empty())
        {
            continue;
        }
        const auto dot = name.find('.');
        if (dot != std::string_view::npos && name.substr(0, dot) == kReserved)
        {
            return false;
        }
        if (name == kReserved && holdsDottedName(member.value))
        {
            return false;
        }
    }
    return true;
}

// Leading zeros are allowed, so "001" passes. Ten digits cannot overflow the 64-bit sum, which
// leaves the final comparison to refuse values such as 4294967296.
bool isAgentNumber(std::string_view id)
{
    // A 32-bit agent number has at most ten digits.
    if (id.empty() || id.size() > 10)
    {
        return false;
    }
    std::uint64_t value = 0;
    for (const char c : id)
    {
        if (c < '0' || c > '9')
        {
            return false;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value <= UINT32_MAX;
}

// True only if the first line is "H " plus a JSON object whose kelto.agent.id equals the
// authenticated id. Every doubt along the way ends in false.
bool headerNamesAgent(std::string_view body, std::string_view agentId)
{
    if (body.size() < 2 || body[0] != 'H' || body[1] != ' ')
    {
        return false;
    }
    std::string_view line = body.substr(2);
    // Without a newline, find returns npos and the whole rest counts as the line, so the length
    // check below still bounds it.
    line = line.substr(0, line.find('\n'));
    if (line.size() > kMaxHeaderLine)
    {
        return false;
    }
    // Drops the UTF-8 byte order mark one byte at a time, in order.
    for (const char byte : {'\xEF', '\xBB', '\xBF'})
    {
        if (!line.empty() && line.front() == byte)
        {
            line.remove_prefix(1);
        }
    }
    // JSON never holds a raw NUL; the reader would take one for the end of the text.
    if (line.find('\0') != std::string_view::npos)
    {
        return false;
    }
    rapidjson::Document document;
    document.Parse<rapidjson::kParseIterativeFlag>(line.data(), line.size());
    // The object test has to precede reservedKeysAreClean, which iterates the root's members.
    if (document.HasParseError() || !document.IsObject() || !reservedKeysAreClean(document))
    {
        return false;
    }
    const auto* kelto = unique(document, kReserved);
    if (kelto == nullptr || !kelto->IsObject())
    {
        return false;
    }
    const auto* agent = unique(*kelto, "agent");
    if (agent == nullptr || !agent->IsObject())
    {
        return false;
    }
    const auto* id = unique(*agent, "id");
    if (id == nullptr || !id->IsString())
    {
        return false;
    }
    const std::string_view idText(id->GetString(), id->GetStringLength());
    // The ids are compared as text, not as numbers: "1" does not match an authenticated "001".
    return isAgentNumber(idText) && idText == agentId;
}
} // namespace

// Every way the header can fail gives the same PayloadAgentMismatch, so the caller cannot tell a
// malformed line from a foreign agent.
auth::AuthError validatePayloadIdentity(const auth::AuthenticatedRequest& request)
{
    return headerNamesAgent(request.payload.view(), request.agentId) ? auth::AuthError::None
                                                                     : auth::AuthError::PayloadAgentMismatch;
}

} // namespace portald::endpoints::stateless
