// The simulated agent's inventory session body, a "/stateful" full session.
#pragma once

#include <string>
#include <vector>

namespace simulated_agent
{

// One document the agent's inventory holds: its id, its state index and its JSON.
struct InventoryDocument
{
    std::string id;
    std::string index;
    std::string json;
};

struct InventoryAgent
{
    std::string id;
    std::string name;
    std::string version;
    std::string cluster;
    std::vector<std::string> groups;
};

// The FlatBuffers body of a "/stateful" full session in data mode: the agent's start record and every document
// as an upsert.
std::string inventorySession(const InventoryAgent& agent, const std::string& module,
                             const std::vector<InventoryDocument>& documents);

} // namespace simulated_agent
