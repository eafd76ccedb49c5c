// Agent messages read by the secure-message codec. The first byte picks what the
// rest is: 0 a message as it comes off the wire, 1 or 2 a deciphered text that is
// enciphered here (AES or Blowfish) so that the inner format is reached.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <unistd.h>

#include <tv_crypto/cipher_op.h>
#include <tv_crypto/keystore.h>
#include <tv_crypto/secure_msg.h>

namespace
{
// Builds the one-agent key table on the first call and returns the same table afterwards, so
// changes made while reading one message carry over to the next.
agent_keystore_t* table()
{
    static agent_keystore_t keys {};
    static const bool once = []
    {
        char templ[] = "/tmp/fuzz_secureMessage.XXXXXX";
        // The working directory changes for the whole process; the relative paths below depend on
        // it.
        if (mkdtemp(templ) == nullptr || chdir(templ) != 0)
        {
            abort();
        }
        std::filesystem::create_directories("queue/rids");
        // The temporary stream closes at the end of this statement, so the line is on disk before
        // TV_ReadKeys runs.
        std::ofstream("client.keys") << "001 fuzz any 0123456789abcdef0123456789abcdef\n";
        TEST_TV_SetKeysFile("client.keys");
        TV_ReadKeys(&keys, KEYS_ENCRYPTION, 0);
        TV_StartCounter(&keys);
        return true;
    }();
    (void)once;
    return &keys;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 70000)
    {
        return 0;
    }
    agent_keystore_t* keys = table();
    const char* key = keys->entries[0]->cipher_key;
    std::vector<char> wire;
    const char* body = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    if (data[0] == 1)
    {
        wire.assign({'#', 'A', 'E', 'S', ':'});
        // Leaves 16 bytes of room for the cipher to grow: a 20-byte body gets 5 + 20 + 16 = 41
        // bytes, later trimmed to the returned length.
        wire.resize(5 + length + 16);
        const int out = TV_AES_Str(body, wire.data() + 5, key, static_cast<long>(length), 1);
        wire.resize(5 + static_cast<size_t>(out));
    }
    else if (data[0] == 2)
    {
        // Blowfish works on 8-byte blocks, so a 20-byte body is cut to 16; under 8 bytes only ':'
        // remains and the input is dropped below.
        const size_t blocks = length / 8 * 8;
        wire.assign(1, ':');
        wire.resize(1 + blocks);
        TV_BF_Str(body, wire.data() + 1, key, static_cast<long>(blocks), 1);
    }
    else
    {
        wire.assign(body, body + length);
    }
    if (wire.size() < 2)
    {
        return 0;
    }
    wire.push_back('\0');
    std::vector<char> clear(wire.size() + 16);
    size_t final_size = 0;
    char* text = nullptr;
    // The NUL is already in wire.size(), so a 17-byte message passes 18 - 2 = 16.
    const int rc = ReadSecMSG(keys, wire.data(), clear.data(), 0, static_cast<unsigned int>(wire.size() - 2),
                              &final_size, "192.0.2.1", &text);
    if ((rc == 0 || rc == 4) && final_size > 0)
    {
        // The volatile read touches the last reported byte, so a wrong length shows up under a
        // memory checker.
        volatile char sink = text[final_size - 1];
        (void)sink;
    }
    return 0;
}
