// readAgentGroups of agentGroupsAnswer.cpp, private to keltoDBClient.cpp.
#pragma once
// Reads the database daemon's group answer for the database client.

#include <string>
#include <vector>

namespace portald::control
{

/// The group names of a group read's payload (a JSON array whose first object holds "group", a
/// comma-separated text); empty pieces are dropped. Throws the JSON library's exception when the
/// payload is not JSON or "group" is not a text.
std::vector<std::string> readAgentGroups(const std::string& payload);

} // namespace portald::control
