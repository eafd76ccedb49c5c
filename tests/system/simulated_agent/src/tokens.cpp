// The simulated agent's tokens: base64url, HMAC-signed JWS, keys from hex.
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
// Makes and reads the agent's credentials. Each bearer token is a JSON header and payload in
// base64url, signed by signedToken with HMAC-SHA256; the public functions differ in the claims and
// in where the key comes from. That key is read from hex, derived from a password, or derived from
// the secret half of an enrollment token. Malformed input gives an empty optional, while a failing
// crypto library throws.
std::string randomBytes(std::size_t count)
{
    std::string bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
    {
        throw std::runtime_error("no random bytes");
    }
    return bytes;
}

// Unpadded base64url, either alphabet; nothing for another character or a cut group.
std::optional<std::string> fromBase64Url(std::string_view text)
{
    std::string bytes;
    unsigned value = 0;
    int bits = 0;
    for (const char c : text)
    {
        int digit = -1;
        if (c >= 'A' && c <= 'Z')
        {
            digit = c - 'A';
        }
        else if (c >= 'a' && c <= 'z')
        {
            digit = c - 'a' + 26;
        }
        else if (c >= '0' && c <= '9')
        {
            digit = c - '0' + 52;
        }
        else if (c == '-' || c == '+')
        {
            digit = 62;
        }
        else if (c == '_' || c == '/')
        {
            digit = 63;
        }
        if (digit < 0)
        {
            return std::nullopt;
        }
        // Older bits may run off the top of value without harm, because fewer than 8 unread bits
        // remain before each step.
        value = (value << 6) | static_cast<unsigned>(digit);
        bits += 6;
        // A byte is ready after the 2nd, 3rd and 4th characters of a group, leaving 4, 2 and 0
        // bits over.
        if (bits >= 8)
        {
            bits -= 8;
            bytes += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    // One character left over carries only 6 bits, less than a byte, so no encoder produces such a
    // length. Leftovers of 2 or 3 are complete endings.
    if (text.size() % 4 == 1)
    {
        return std::nullopt;
    }
    return bytes;
}

std::string signedToken(const nlohmann::json& header, const nlohmann::json& payload, const Key& key)
{
    // The signature covers exactly this text, so the same string is signed and sent; dumping the
    // JSON a second time is avoided.
    const auto input = base64Url(header.dump()) + "." + base64Url(payload.dump());
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(input.data()),
             input.size(), mac, &length)
        == nullptr)
    {
        throw std::runtime_error("HMAC failed");
    }
    // The 32-byte code becomes 43 characters.
    return input + "." + base64Url(std::string_view(reinterpret_cast<const char*>(mac), length));
}
} // namespace

std::string base64Url(std::string_view bytes)
{
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Writing the test as i + 2 < size avoids the unsigned wrap that size - 2 would give for
    // inputs shorter than two bytes.
    for (; i + 2 < bytes.size(); i += 3)
    {
        const auto v = (static_cast<std::uint8_t>(bytes[i]) << 16) | (static_cast<std::uint8_t>(bytes[i + 1]) << 8)
                       | static_cast<std::uint8_t>(bytes[i + 2]);
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += ALPHABET[v & 63];
    }
    // One byte left gives 2 characters and two bytes give 3, with no "=" added. A 16-byte value
    // thus becomes 5 * 4 + 2 = 22 characters.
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
    // The length is checked first, so each pair taken below is whole. Upper-case digits are
    // refused.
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
                // The pair "a7" gives 10 * 16 + 7 = 167.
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
    // Three is a minimum width: 7 becomes "007", while 12345 stays whole.
    std::snprintf(text, sizeof(text), "%03u", id);
    return text;
}

// The same padded id goes into the kid, iss and sub claims, so they always agree. The 16 random
// bytes in jti make tokens issued in the same second differ.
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

namespace
{
// HKDF-SHA256 without a salt (one hash length of zero bytes), the label and 0x01 as its info.
Key derivedKey(std::string_view secret, std::string info)
{
    Key key {};
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* context = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
    // The context keeps its own reference to the algorithm, so this one can be released now;
    // freeing null does nothing.
    EVP_KDF_free(kdf);
    if (context == nullptr)
    {
        throw std::runtime_error("HKDF unavailable");
    }
    info += '\x01';
    unsigned char salt[32] {};
    // A writable array, since the parameter constructor takes a non-const pointer.
    char digest[] = "SHA2-256";
    const OSSL_PARAM parameters[] {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(secret.data()), secret.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt, sizeof(salt)),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
        OSSL_PARAM_construct_end()};
    // The parameters only point at the secret, salt, label and digest name, so all of them must
    // stay alive until this call returns.
    const int derived = EVP_KDF_derive(context, key.data(), key.size(), parameters);
    EVP_KDF_CTX_free(context);
    if (derived != 1)
    {
        throw std::runtime_error("HKDF failed");
    }
    return key;
}
} // namespace

Key passwordKey(std::string_view password)
{
    return derivedKey(password, KELTO_HKDF_LABEL_ENROLL_PASSWORD);
}

// Carries no kid, unlike the overload for a token credential, as a password-derived key has no id
// to name.
std::string enrollmentToken(const Key& key, std::int64_t now, std::int64_t lifetime)
{
    return signedToken({{"alg", "HS256"}, {"typ", "kelto-enroll+jwt"}},
                       {{"exp", now + lifetime}, {"iat", now}, {"jti", base64Url(randomBytes(16))}, {"nbf", now}},
                       key);
}

std::optional<TokenCredential> readEnrollmentToken(std::string_view token)
{
    const auto text = fromBase64Url(token);
    // Undecodable text becomes a JSON null and bad JSON a discarded value, so one object test
    // below covers both.
    const auto document = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
    if (!document.is_object() || !document.contains("adr") || !document["adr"].is_string() || !document.contains("key")
        || !document["key"].is_string())
    {
        return std::nullopt;
    }
    const auto credential = fromBase64Url(document["key"].get<std::string>());
    // Exactly 32 bytes are needed, 16 for the id and 16 for the secret, which also keeps both
    // substr calls in range.
    if (!credential || credential->size() != 32)
    {
        return std::nullopt;
    }
    TokenCredential read;
    read.address = document["adr"].get<std::string>();
    read.tokenId = base64Url(credential->substr(0, 16));
    // The signing key is derived from the secret half under a label of its own, apart from the one
    // passwordKey uses.
    read.key = derivedKey(credential->substr(16), KELTO_HKDF_LABEL_ENROLL_TOKEN);
    return read;
}

std::string enrollmentToken(const TokenCredential& credential, std::int64_t now, std::int64_t lifetime)
{
    return signedToken({{"alg", "HS256"}, {"kid", credential.tokenId}, {"typ", "kelto-enroll+jwt"}},
                       {{"exp", now + lifetime}, {"iat", now}, {"jti", base64Url(randomBytes(16))}, {"nbf", now}},
                       credential.key);
}

} // namespace simulated_agent
