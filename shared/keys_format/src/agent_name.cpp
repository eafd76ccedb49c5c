// The agent name rule: length, first character and the characters allowed.
#include <keys_format/agent_name.hpp>

namespace keys_format
{
bool isValidAgentName(std::string_view name)
{
    if (name.size() < 2 || name.size() > 128 || name.front() == '.')
    {
        return false;
    }
    for (const char c : name)
    {
        // Not the locale's classification: only ASCII bytes may pass.
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '-' && c != '.' && c != '_')
        {
            return false;
        }
    }
    return true;
}
} // namespace keys_format
