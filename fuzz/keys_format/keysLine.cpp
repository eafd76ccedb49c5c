// One client.keys line and the agent-name rule.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <keys_format/agent_name.hpp>
#include <keys_format/keys_line.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const keys_format::KeysLine line = keys_format::splitKeysLine(text);
    // An agent's fields are non-empty and hold no blank but in the key.
    if (line.kind == keys_format::KeysLineKind::Agent
        && (line.id.empty() || line.name.empty() || line.address.empty() || line.key.empty()
            || line.name.find(' ') != std::string_view::npos || line.address.find(' ') != std::string_view::npos
            || line.number == 0))
    {
        __builtin_trap();
    }
    if (keys_format::isValidAgentName(text) && (text.size() < 2 || text.front() == '.'))
    {
        __builtin_trap();
    }
    return 0;
}
