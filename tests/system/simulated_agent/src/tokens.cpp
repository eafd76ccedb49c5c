#include <simulated_agent/tokens.hpp>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>

#include <agent_constants/agent_constants.h>
#include <nlohmann/json.hpp>

namespace simulated_agent
{
namespace
{
std::string randomBytes(std::size_t count)
{
    std::string bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
    {
        throw std::runtime_error("no random bytes");
    }
    return bytes;
}

std::string signedToken(const nlohmann::json& header, const nlohmann::json& payload, const Key& key)
{
    const auto input = base64Url(header.dump()) + "." + base64Url(payload.dump());
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(input.data()),
             input.size(), mac, &length)
        == nullptr)
    {
        throw std::runtime_error("HMAC failed");
    }
    return input + "." + base64Url(std::string_view(reinterpret_cast<const char*>(mac), length));
}
} // namespace

std::string base64Url(std::string_view bytes)
{
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3)
    {
        const auto v = (static_cast<std::uint8_t>(bytes[i]) << 16) | (static_cast<std::uint8_t>(bytes[i + 1]) << 8)
                       | static_cast<std::uint8_t>(bytes[i + 2]);
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += ALPHABET[v & 63];
    }
    if (i + 1 == bytes.size())
    {
        const auto v = static_cast<std::uint8_t>(bytes[i]) << 16;
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
    }
    else if (i + 2 == bytes.size())
    {
        const auto v = (static_cast<std::uint8_t>(bytes[i]) << 16) | (static_cast<std::uint8_t>(bytes[i + 1]) << 8);
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
    }
    return out;
}

std::optional<Key> keyFromHex(std::string_view hex)
{
    if (hex.size() != 64)
    {
        return std::nullopt;
    }
    Key key {};
    for (std::size_t i = 0; i < key.size(); ++i)
    {
        unsigned value = 0;
        for (const char c : hex.substr(2 * i, 2))
        {
            if (c >= '0' && c <= '9')
            {
                value = value * 16 + static_cast<unsigned>(c - '0');
            }
            else if (c >= 'a' && c <= 'f')
            {
                value = value * 16 + static_cast<unsigned>(c - 'a' + 10);
            }
            else
            {
                return std::nullopt;
            }
        }
        key[i] = static_cast<std::uint8_t>(value);
    }
    return key;
}

std::string canonicalId(std::uint32_t id)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%03u", id);
    return text;
}

std::string requestToken(std::uint32_t agentId, const Key& key, std::int64_t now, std::int64_t lifetime)
{
    const auto kid = canonicalId(agentId);
    return signedToken({{"alg", "HS256"}, {"kid", kid}, {"typ", "kelto-agent+jwt"}},
                       {{"exp", now + lifetime},
                        {"iat", now},
                        {"iss", "kelto-agent/" + kid},
                        {"jti", base64Url(randomBytes(16))},
                        {"nbf", now},
                        {"sub", kid}},
                       key);
}

Key passwordKey(std::string_view password)
{
    Key key {};
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* context = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
    EVP_KDF_free(kdf);
    if (context == nullptr)
    {
        throw std::runtime_error("HKDF unavailable");
    }
    std::string info = KELTO_HKDF_LABEL_ENROLL_PASSWORD;
    info += '\x01';
    unsigned char salt[32] {};
    char digest[] = "SHA2-256";
    const OSSL_PARAM parameters[] {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(password.data()), password.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt, sizeof(salt)),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
        OSSL_PARAM_construct_end()};
    const int derived = EVP_KDF_derive(context, key.data(), key.size(), parameters);
    EVP_KDF_CTX_free(context);
    if (derived != 1)
    {
        throw std::runtime_error("HKDF failed");
    }
    return key;
}

std::string enrollmentToken(const Key& key, std::int64_t now, std::int64_t lifetime)
{
    return signedToken({{"alg", "HS256"}, {"typ", "kelto-enroll+jwt"}},
                       {{"exp", now + lifetime}, {"iat", now}, {"jti", base64Url(randomBytes(16))}, {"nbf", now}},
                       key);
}

} // namespace simulated_agent
