// Agent key files from disk read into the key table, written back and looked up.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <tv_crypto/keystore.h>

// Reads a key table from memory, looks up each entry by its own id, then writes the table and
// frees it. The process-wide key settings are made once, before the first read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool once = []
    {
        TV_PassEmptyKeyfile();
        TEST_TV_SetKeysFile("/tmp/fuzz_agentKeyTable.keys");
        return true;
    }();
    (void)once;
    FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (stream == nullptr)
    {
        return 0;
    }
    // Zeroed, so count starts at 0 before reading.
    agent_keystore_t keys {};
    read_keys_from(&keys, stream, KEYS_DUAL, 1);
    for (unsigned int i = 0; i < keys.count; ++i)
    {
        TV_FindKeyById(&keys, keys.entries[i]->id);
        TV_FindKeyByIdAndIP(&keys, keys.entries[i]->id, "10.0.0.1");
    }
    TV_KeysIdOrNameTaken(&keys, "001", "web");
    TV_WriteKeys(&keys);
    TV_FreeKeys(&keys);
    return 0;
}
