// Key-file lines looked up by id, name and address, agents-timestamp lines copied
// without one agent, and the identity rules on the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <tv_crypto/agent_identity.h>

// Writes the input to a key file for lookups by id, name and address, then streams the same bytes
// through the timestamp copy and runs the identity checks on their first line of text up to a NUL.
// The key file path is set once per process, while the file is rewritten for each input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char* path = "/tmp/fuzz_agentIdentity.keys";
    static const bool once = []
    {
        TEST_TV_SetKeysFile(path);
        return true;
    }();
    (void)once;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (FILE* keys = fopen(path, "w"))
    {
        fwrite(data, 1, size, keys);
        fclose(keys);
    }
    free(getNameById("001"));
    TV_IsAgentNameInKeys("web01");
    free(TV_IdByAddress("10.0.0.1"));

    FILE* input = fmemopen(const_cast<uint8_t*>(data), size, "r");
    FILE* output = fopen("/dev/null", "w");
    if (input != nullptr && output != nullptr)
    {
        copy_timestamps_without(input, output, "002");
    }
    // Either stream may have failed to open, so each is closed on its own.
    if (input != nullptr)
    {
        fclose(input);
    }
    if (output != nullptr)
    {
        fclose(output);
    }

    // Without a NUL, find returns npos and substr keeps the whole text.
    const std::string line = text.substr(0, text.find('\0'));
    TV_IsValidAgentId(line.c_str());
    TV_IsValidAgentName(line.c_str());
    TV_IsHexKey64(line.c_str());
    char normalized[16];
    TV_NormalizeAgentId(line.c_str(), normalized, sizeof normalized);
    std::string cleaned = line;
    TV_CleanAgentName(cleaned.data());
    return 0;
}
