// Authenticated agent requests per second against a key table of 10,000 agents.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <portald/auth/authMiddleware.hpp>
#include <portald/auth/keystore.hpp>

namespace
{
constexpr int kAgents = 10000;
constexpr int kSigners = 1024;
constexpr std::int64_t kNow = 1'700'000'000;

std::string base64Url(const unsigned char* data, std::size_t size)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (std::size_t i = 0; i < size; ++i)
    {
        accumulator = (accumulator << 8) | data[i];
        bits += 8;
        while (bits >= 6)
        {
            bits -= 6;
            out.push_back(alphabet[(accumulator >> bits) & 0x3F]);
        }
    }
    if (bits > 0)
    {
        out.push_back(alphabet[(accumulator << (6 - bits)) & 0x3F]);
    }
    return out;
}

std::string base64Url(const std::string& text)
{
    return base64Url(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::string keyOf(int agent)
{
    std::string key(32, '\0');
    for (int i = 0; i < 32; ++i)
    {
        key[static_cast<std::size_t>(i)] = static_cast<char>((agent * 31 + i * 7) & 0xFF);
    }
    return key;
}

std::string tokenFor(int agent)
{
    char id[16];
    std::snprintf(id, sizeof(id), "%03d", agent);
    const std::string header = base64Url(std::string(R"({"alg":"HS256","typ":"kelto-agent+jwt","kid":")") + id + "\"}");
    const std::string payload = base64Url(std::string(R"({"sub":")") + id + R"(","iss":"kelto-agent/)" + id
                                          + R"(","iat":)" + std::to_string(kNow) + R"(,"nbf":)" + std::to_string(kNow)
                                          + R"(,"exp":)" + std::to_string(kNow + 60)
                                          + R"(,"jti":"AAAAAAAAAAAAAAAAAAAAAA"})");
    const std::string input = header + "." + payload;
    const std::string key = keyOf(agent);
    unsigned char mac[32];
    std::size_t length = 0;
    EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
              reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, sizeof(mac), &length);
    return input + "." + base64Url(mac, length);
}

struct Fixture
{
    Fixture()
    {
        char pattern[] = "/tmp/kelto-bench-keys-XXXXXX";
        const int fd = ::mkstemp(pattern);
        ::close(fd);
        path = pattern;
        {
            std::ofstream out(path);
            static constexpr char hex[] = "0123456789abcdef";
            for (int agent = 1; agent <= kAgents; ++agent)
            {
                std::string keyHex;
                for (const char c : keyOf(agent))
                {
                    keyHex.push_back(hex[static_cast<unsigned char>(c) >> 4]);
                    keyHex.push_back(hex[static_cast<unsigned char>(c) & 0x0F]);
                }
                char line[160];
                std::snprintf(line, sizeof(line), "%03d agent-%d %s %s\n", agent, agent,
                              agent % 2 == 0 ? "any" : "10.0.0.0/8", keyHex.c_str());
                out << line;
            }
        }
        keystore = std::make_shared<portald::auth::Keystore>(path, 3600);
        portald::auth::AuthConfig config {.protocolVersion = "1", .timePolicy = {60, 30}};
        middleware = std::make_unique<portald::auth::AuthMiddleware>(config, keystore);
        for (int i = 0; i < kSigners; ++i)
        {
            authorizations.push_back("Bearer " + tokenFor(1 + (i * 9973) % kAgents));
        }
    }
    ~Fixture() { ::unlink(path.c_str()); }

    std::string path;
    std::shared_ptr<portald::auth::Keystore> keystore;
    std::unique_ptr<portald::auth::AuthMiddleware> middleware;
    std::vector<std::string> authorizations;
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

void BM_AuthenticateRequest(benchmark::State& state)
{
    auto& f = fixture();
    std::size_t i = 0;
    for (auto _ : state)
    {
        auto outcome = f.middleware->authenticate("1", f.authorizations[i++ % kSigners], "10.1.2.3", kNow);
        if (!std::holds_alternative<std::string>(outcome))
        {
            state.SkipWithError("a request was refused");
            break;
        }
        benchmark::DoNotOptimize(outcome);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_AuthenticateRequest)->ThreadRange(1, 8)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
