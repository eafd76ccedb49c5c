// The signers of agentToken.cpp, for tests that send agent or enrollment requests.
#pragma once
// Bearer tokens as agents sign them, with the test's own HMAC-SHA256 (not the
// server's verifier code), so a test of the server checks it against the format.
#include <cstdint>
#include <string>
#include <string_view>

namespace portald::testsupport
{
// Unpadded base64url.
std::string base64Url(std::string_view bytes);

// An agent's request token: HS256 with its key, valid for a minute from now.
std::string agentRequestToken(const std::string& agentId, std::string_view key, std::int64_t now);

// A host's password-mode enrollment token: HS256 with the key it derives from
// the enrollment password (HKDF-SHA256 over the agents' label), for a minute.
// With a kid (an enrolled agent's id) it is the agent's re-enrollment credential.
std::string enrollmentToken(std::string_view password, std::int64_t now, const std::string& kid = {});

// A host's enrollment with a minted token: HS256 with the key derived from the
// token's 16-byte secret (the token label), the token's id as the kid.
std::string mintedTokenCredential(std::string_view secret, const std::string& tokenId, std::int64_t now);

// An agent's re-enrollment: HS256 with the key derived from its 32-byte
// re-enrollment secret (the re-enrollment label), its id as the kid.
std::string reenrollmentToken(const std::string& agentId, std::string_view secret, std::int64_t now);

// The key an agent's re-enrollment bearers are signed with, from its secret.
std::string reenrollmentKey(std::string_view secret);

// The agent's key as its client.keys line holds it (64 hex digits).
std::string hexKey(std::string_view key);
} // namespace portald::testsupport
