// The simulated agent's keys, ids and signed bearer tokens.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace simulated_agent
{

using Key = std::array<std::uint8_t, 32>;

// Unpadded base64url (RFC 4648, URL-safe alphabet).
std::string base64Url(std::string_view bytes);

// The agent's key as enrollment hands it out: 64 lower-case hexadecimal characters.
std::optional<Key> keyFromHex(std::string_view hex);

// Agent ids as the tokens carry them: decimal, zero-padded to three characters.
std::string canonicalId(std::uint32_t id);

// The bearer token of an agent request: HS256 under the agent's key, issued at `now` for `lifetime` seconds.
std::string requestToken(std::uint32_t agentId, const Key& key, std::int64_t now, std::int64_t lifetime = 60);

// The key a host derives from the enrollment password (HKDF-SHA256, no salt, the shared label).
Key passwordKey(std::string_view password);

// The bearer token of a password-mode enrollment, signed with passwordKey().
std::string enrollmentToken(const Key& key, std::int64_t now, std::int64_t lifetime = 60);

// What an enrollment token, as the manager mints it, gives an agent: where to enroll, and its credential's id
// (base64url of its first 16 bytes) and the key derived from its secret (the last 16).
struct TokenCredential
{
    std::string address;
    std::string tokenId;
    Key key {};
};

// Nothing for a text that is not a token, or a token without a credential.
std::optional<TokenCredential> readEnrollmentToken(std::string_view token);

// The bearer token of a token-mode enrollment: the token id as its kid, signed with the token's key.
std::string enrollmentToken(const TokenCredential& credential, std::int64_t now, std::int64_t lifetime = 60);

} // namespace simulated_agent
