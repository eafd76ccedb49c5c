// The text behind "#!-" of a legacy agent's control message, as a message worker
// checks it: request answers, start-up JSON and its version, shutdown, keep-alives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <netinet/in.h>

#include <portald/agent_status/control_msg.h>
#include <portald/daemon_config/settings.h>

namespace
{
agent_keyentry_t* makeKey()
{
    static agent_keyentry_t key {};
    static char id[] = "001";
    static char name[] = "fuzz";
    key.id = id;
    key.name = name;
    key.peer_address.ss_family = AF_INET;
    portald_remote_defaults(&portald_remote);
    return &key;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static agent_keyentry_t* key = makeKey();
    std::string text(reinterpret_cast<const char*>(data), size);
    portald_remote.allow_higher_versions = size > 0 && (data[0] & 1) != 0;
    char* cleaned = nullptr;
    int startup = 0;
    int shutdown = 0;
    unsigned char ack = 0;
    const int result = validate_control_msg(key, text.data(), strlen(text.c_str()), &cleaned, &startup, &shutdown, &ack);
    if (result == 1 && cleaned == nullptr)
    {
        abort();
    }
    free(cleaned);
    return 0;
}
