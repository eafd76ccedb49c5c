// Upgrade acknowledgments as legacy agents send them (the text behind
// "u:upgrade_module:"), for one of a few agents picked by the first byte.
#include <cstddef>
#include <cstdint>
#include <string>

#include <portald/legacy_upgrade.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = []
    {
        legacy_task_delivery_init(nullptr);
        return true;
    }();
    (void)ready;
    if (size == 0)
    {
        return 0;
    }
    const std::string agent = "00" + std::to_string(data[0] % 4);
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    legacy_task_process_upgrade_ack(agent.c_str(), text.c_str());
    return 0;
}
