// The database daemon's answer to a group read, after "ok ".
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "agentGroupsAnswer.hpp"

// Reads each input as a group answer and traps if a returned name is empty or holds a comma. A
// JSON exception is an accepted refusal; other types escape and end the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try
    {
        for (const auto& group : portald::control::readAgentGroups(std::string(reinterpret_cast<const char*>(data), size)))
        {
            if (group.empty() || group.find(',') != std::string::npos)
            {
                __builtin_trap();
            }
        }
    }
    catch (const nlohmann::json::exception&)
    {
    }
    return 0;
}
