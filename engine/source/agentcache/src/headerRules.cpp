// The header checks: the agent id's form, and a SAX scan for member names that would
// reach the reserved "kelto.*" field space.
#include "headerRules.hpp"

#include <algorithm>
#include <stdexcept>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <base/json.hpp>

namespace agentcache
{
namespace
{
// Checks a header in two ways: checkedAgentId reads the id from the parsed document, while
// dottedNamesReachReserved runs a SAX reader over the raw text, where each member name is seen as
// written. DottedNames tracks the nesting depth and whether the current top-level member is the
// reserved one. A Key that returns false ends the parse, which the caller sees as an error, just
// like broken JSON.
constexpr std::string_view RESERVED = "kelto";

// Reads member names only; stops at the first one that breaks the rule.
class DottedNames : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DottedNames>
{
public:
    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        const std::string_view name(text, length);
        const bool dotted = name.find('.') != std::string_view::npos;
        if (m_depth == 1)
        {
            // Stays set until the next top-level name, so it covers everything nested in this
            // member's value.
            m_inReserved = name == RESERVED;
            // "kelto.agent.name" cut at its first dot gives "kelto" and is refused; "keltox.y"
            // gives "keltox" and passes.
            return !(dotted && name.substr(0, name.find('.')) == RESERVED);
        }
        return !(m_inReserved && dotted);
    }
    bool StartObject() { return ++m_depth, true; }
    bool EndObject(rapidjson::SizeType) { return --m_depth, true; }
    // Arrays count too: an object inside a root array has its names at depth 2, not at the top
    // level.
    bool StartArray() { return ++m_depth, true; }
    bool EndArray(rapidjson::SizeType) { return --m_depth, true; }

private:
    unsigned m_depth {0};
    bool m_inReserved {false};
};
} // namespace

std::string_view checkedAgentId(const json::Json& header)
{
    static const rapidjson::Pointer agentId = json::makeJsonPointer("/kelto/agent/id");
    const auto [status, id] = header.readStringView(agentId);
    if (status != json::Json::Found)
    {
        throw std::runtime_error("AgentMetadataCache: missing or non-string /kelto/agent/id in header");
    }
    // The id stays text, so leading zeros are kept and "1" and "001" are different agents.
    if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
    {
        throw std::runtime_error("AgentMetadataCache: /kelto/agent/id must be a non-empty string of digits");
    }
    return id;
}

bool dottedNamesReachReserved(std::string_view headerText)
{
    rapidjson::MemoryStream stream(headerText.data(), headerText.size());
    rapidjson::Reader reader;
    DottedNames handler;
    return reader.Parse<rapidjson::kParseNoFlags>(stream, handler).IsError();
}
} // namespace agentcache
