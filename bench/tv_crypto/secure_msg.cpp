// Every legacy agent message is read with ReadSecMSG and every answer built with
// CreateSecMSG: messages per second for both ciphers, on a typical 1 KiB event.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <tv_crypto/cipher_op.h>
#include <tv_crypto/keystore.h>
#include <tv_crypto/secure_msg.h>

namespace
{
// One agent and its counters in a directory of their own.
agent_keystore_t* table()
{
    static agent_keystore_t keys {};
    static const bool once = []
    {
        char templ[] = "/tmp/bench_secure_msg.XXXXXX";
        if (mkdtemp(templ) == nullptr || chdir(templ) != 0)
        {
            abort();
        }
        std::filesystem::create_directories("queue/rids");
        std::ofstream("client.keys") << "001 bench any " << std::string(64, 'c') << "\n";
        TEST_TV_SetKeysFile("client.keys");
        TV_ReadKeys(&keys, KEYS_ENCRYPTION, 0);
        TV_StartCounter(&keys);
        return true;
    }();
    (void)once;
    return &keys;
}

std::string event()
{
    std::string text = "1:/var/log/auth.log:";
    while (text.size() < 1024)
    {
        text += "Dec 19 10:00:00 host sshd[4242]: Accepted publickey for admin from 192.0.2.7 port 52200 ssh2\n";
    }
    return text;
}

void BM_CreateSecMSG(benchmark::State& state)
{
    agent_keystore_t* keys = table();
    keys->entries[0]->cipher = static_cast<int>(state.range(0));
    const std::string text = event();
    std::vector<char> out(TV_SECMSG_OUTPUT_SIZE);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(CreateSecMSG(keys, text.data(), text.size(), out.data(), 0));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateSecMSG)->ArgName("aes")->Arg(TV_CIPHER_BLOWFISH)->Arg(TV_CIPHER_AES);

void BM_ReadSecMSG(benchmark::State& state)
{
    agent_keystore_t* keys = table();
    keys->entries[0]->cipher = static_cast<int>(state.range(0));
    const std::string text = event();
    std::vector<char> wire(TV_SECMSG_OUTPUT_SIZE);
    const ssize_t size = CreateSecMSG(keys, text.data(), text.size(), wire.data(), 0);
    std::vector<char> input(wire.begin(), wire.begin() + size);
    input.push_back('\0');
    std::vector<char> clear(input.size() + 16);
    for (auto _ : state)
    {
        size_t length = 0;
        char* message = nullptr;
        // Lenient by default: the same message is read again as not newer.
        benchmark::DoNotOptimize(ReadSecMSG(keys, input.data(), clear.data(), 0,
                                            static_cast<unsigned int>(size - 1), &length, "192.0.2.7", &message));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadSecMSG)->ArgName("aes")->Arg(TV_CIPHER_BLOWFISH)->Arg(TV_CIPHER_AES);
} // namespace
BENCHMARK_MAIN();
