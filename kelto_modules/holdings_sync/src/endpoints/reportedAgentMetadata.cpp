// stampReportedAgentMetadata: each agent field type- and size-checked into the document.
#include <holdings_sync/reportedAgentMetadata.hpp>

#include <string>

namespace invsync::endpoints
{
namespace
{

constexpr size_t kMaxTextBytes = 255;
constexpr size_t kMaxGroups = 128;

using json = nlohmann::json;

/// The member as an object, null when absent; a present non-object counts and reads as absent.
const json* parentObject(const json* parent, const char* name, uint64_t& refused)
{
    if (parent == nullptr)
    {
        return nullptr;
    }
    const auto found = parent->find(name);
    if (found == parent->end())
    {
        return nullptr;
    }
    if (!found->is_object())
    {
        ++refused;
        return nullptr;
    }
    return &*found;
}

std::string text(const json* parent, const char* name, uint64_t& refused)
{
    if (parent == nullptr)
    {
        return {};
    }
    const auto found = parent->find(name);
    if (found == parent->end())
    {
        return {};
    }
    if (!found->is_string() || found->get_ref<const std::string&>().size() > kMaxTextBytes)
    {
        ++refused;
        return {};
    }
    return found->get<std::string>();
}

bool usableGroups(const json& groups)
{
    if (!groups.is_array() || groups.size() > kMaxGroups)
    {
        return false;
    }
    for (const auto& group : groups)
    {
        if (!group.is_string() || group.get_ref<const std::string&>().size() > kMaxTextBytes)
        {
            return false;
        }
    }
    return true;
}

} // namespace

uint64_t stampReportedAgentMetadata(const json& report, json& document)
{
    if (!report.is_object())
    {
        return 0;
    }
    const auto agent = report.find("agent");
    if (agent == report.end())
    {
        return 0;
    }
    if (!agent->is_object())
    {
        return 1;
    }
    uint64_t refused = 0;
    const json* host = parentObject(&*agent, "host", refused);
    const json* os = parentObject(host, "os", refused);

    json hostDocument = json::object();
    hostDocument["architecture"] = text(host, "architecture", refused);
    hostDocument["hostname"] = text(host, "hostname", refused);
    json osDocument = json::object();
    osDocument["name"] = text(os, "name", refused);
    osDocument["platform"] = text(os, "platform", refused);
    osDocument["type"] = text(os, "type", refused);
    osDocument["version"] = text(os, "version", refused);
    hostDocument["os"] = std::move(osDocument);

    json groups = json::array();
    const auto reported = agent->find("groups");
    if (reported != agent->end())
    {
        if (usableGroups(*reported))
        {
            groups = *reported;
        }
        else
        {
            ++refused;
        }
    }
    document[json::json_pointer("/kelto/agent/groups")] = std::move(groups);
    document[json::json_pointer("/kelto/agent/host")] = std::move(hostDocument);
    return refused;
}

} // namespace invsync::endpoints
