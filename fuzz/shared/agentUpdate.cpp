// Start-up and keep-alive messages come from legacy agents over the network.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <shared/agent_op.h>

// Turns the input into a C string and runs two parsers on it, one filling an agent_info_data_t and
// the other an agent_os_data_t. Each struct is zeroed by calloc and released by its own free
// function.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    auto* info = static_cast<agent_info_data_t*>(calloc(1, sizeof(agent_info_data_t)));
    parse_agent_update_msg(text.c_str(), info);
    free_agent_info_data(info);

    // parse_uname_string takes a writable buffer, so it gets its own copy.
    std::string uname = text;
    auto* os = static_cast<agent_os_data_t*>(calloc(1, sizeof(agent_os_data_t)));
    parse_uname_string(uname.data(), os);
    free_agent_os_data(os);
    return 0;
}
