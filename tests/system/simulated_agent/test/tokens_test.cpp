// The agent's tokens as the portal reads them: its own verifiers and key derivation.
#include <chrono>
#include <cstdlib>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include <agent_constants/agent_constants.h>
#include <jwt_profile/enrollTokenVerifier.hpp>
#include <jwt_profile/hkdf.hpp>
#include <jwt_profile/requestTokenVerifier.hpp>

#include <simulated_agent/tokens.hpp>
#include <tv_enrollment/enrollment_token.h>

namespace
{
using namespace simulated_agent;
using jwt_profile::v1::SecureBytes;
using jwt_profile::v1::TimePolicy;
using jwt_profile::v1::VerifyError;

// Makes request and enrollment tokens with the agent's code and has the portal's verifiers judge
// them at chosen times around this fixed one. Keys are derived twice, once by the agent's
// functions and once by the portal's HKDF, so a difference in label or input shows up as a failed
// comparison or a bad signature. Both ways to enroll are covered: a shared password, and a minted
// token that carries its own id and secret.
constexpr std::int64_t NOW = 1'700'000'000;

std::chrono::system_clock::time_point at(std::int64_t seconds)
{
    return std::chrono::system_clock::time_point {std::chrono::seconds(seconds)};
}

SecureBytes bytesOf(const Key& key)
{
    return SecureBytes(key.data(), key.size());
}

TEST(SimulatedAgentTokens, Base64UrlAndKeys)
{
    // The text has no padding: "f" gives "Zg", not "Zg==". The bytes fb ff split into the six-bit
    // values 62, 63 and 60, which give "-", "_" and "8", so the last case covers both characters
    // in which the URL alphabet differs from plain base64.
    const struct
    {
        std::string bytes;
        std::string text;
    } cases[] {{"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"\xfb\xff", "-_8"}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(base64Url(c.bytes), c.text) << c.text;
    }
    const std::string hex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    const auto key = keyFromHex(hex);
    ASSERT_TRUE(key);
    EXPECT_EQ((*key)[1], 0x11);
    EXPECT_EQ((*key)[31], 0xff);
    // Dropping a digit leaves 63. The next key has the full length and is refused for its
    // uppercase letters.
    EXPECT_FALSE(keyFromHex(hex.substr(1)));
    EXPECT_FALSE(keyFromHex("00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff"));
    // Ids are padded with zeros to three digits, and longer ones stay as they are.
    EXPECT_EQ(canonicalId(7), "007");
    EXPECT_EQ(canonicalId(1234), "1234");
}

TEST(SimulatedAgentTokens, RequestTokensPassThePortalsVerifier)
{
    const auto key = keyFromHex("4f1a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f8");
    ASSERT_TRUE(key);
    const auto token = requestToken(7, *key, NOW);
    const auto outcome = jwt_profile::v1::JwtRequestTokenVerifier::verifyImpl(token, bytesOf(*key), TimePolicy {}, at(NOW + 1));
    ASSERT_TRUE(std::holds_alternative<jwt_profile::v1::CanonicalAgentId>(outcome));
    EXPECT_EQ(std::get<jwt_profile::v1::CanonicalAgentId>(outcome).text, "007");

    // Another agent's key, or a token past its window, is refused.
    auto other = *key;
    // One flipped bit keeps the key's length, so only the signature can give the token away.
    other[0] ^= 1;
    EXPECT_EQ(std::get<VerifyError>(jwt_profile::v1::JwtRequestTokenVerifier::verifyImpl(token, bytesOf(other),
                                                                                          TimePolicy {}, at(NOW))),
              VerifyError::BadSignature);
    // The key is the right one here, so only the time is left to refuse: one second after issue
    // passed above, 120 seconds do not.
    EXPECT_EQ(std::get<VerifyError>(jwt_profile::v1::JwtRequestTokenVerifier::verifyImpl(token, bytesOf(*key),
                                                                                          TimePolicy {}, at(NOW + 120))),
              VerifyError::Stale);
    // Each token has its own id.
    EXPECT_NE(requestToken(7, *key, NOW), token);
}

TEST(SimulatedAgentTokens, PasswordTokensPassTheEnrollmentVerifier)
{
    // The password looks like hex but is used as its 64 characters, not decoded to 32 bytes.
    const std::string password = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    // The portal derives its key from the password file on its own.
    const auto portalKey = jwt_profile::v1::enroll::detail::deriveHkdf(
        reinterpret_cast<const std::uint8_t*>(password.data()), password.size(), KELTO_HKDF_LABEL_ENROLL_PASSWORD);
    ASSERT_TRUE(portalKey);
    const auto agentKey = passwordKey(password);
    EXPECT_TRUE(portalKey->equals(bytesOf(agentKey)));

    const auto token = enrollmentToken(agentKey, NOW);
    EXPECT_EQ(jwt_profile::v1::enroll::JwtEnrollTokenVerifier::verifyImpl(token, *portalKey, TimePolicy {}, at(NOW)),
              VerifyError::None);
    const auto wrong = passwordKey(password + "x");
    EXPECT_EQ(jwt_profile::v1::enroll::JwtEnrollTokenVerifier::verifyImpl(enrollmentToken(wrong, NOW), *portalKey,
                                                                           TimePolicy {}, at(NOW)),
              VerifyError::BadSignature);
}

TEST(SimulatedAgentTokens, AMintedTokenGivesTheKeyThePortalChecksTheEnrollmentWith)
{
    enrollment_token_t minted {};
    minted.version = 1;
    // The field is not const, hence the cast. The literal must be neither written to nor freed
    // through it.
    minted.address = const_cast<char*>("manager.example.net");
    minted.has_pin = 1;
    minted.has_key = 1;
    for (std::size_t i = 0; i < sizeof(minted.key); ++i)
    {
        // The values rise by 7: byte 15 is 106 and byte 16 is 113. The id half and the secret half
        // therefore differ, and swapping them would be noticed.
        minted.key[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    char* text = etoken_encode(&minted);
    ASSERT_NE(text, nullptr);
    // Read before has_key is cleared below, from a string the caller has to free.
    const auto credential = readEnrollmentToken(text);
    // Without its credential, the same token enrolls nothing.
    minted.has_key = 0;
    char* bare = etoken_encode(&minted);
    ASSERT_NE(bare, nullptr);
    EXPECT_FALSE(readEnrollmentToken(bare));
    std::free(bare);
    // One extra character at the end is enough for the whole token to be refused.
    EXPECT_FALSE(readEnrollmentToken(std::string(text) + "!"));
    std::free(text);
    // Checked only after both strings are freed, because a fatal assertion leaves the test at
    // once.
    ASSERT_TRUE(credential);
    EXPECT_EQ(credential->address, "manager.example.net");
    // The first 16 key bytes are the token's public id, 22 characters in base64url; the next 16
    // are the secret that the signing key is derived from.
    EXPECT_EQ(credential->tokenId, base64Url(std::string(reinterpret_cast<const char*>(minted.key), 16)));

    // The portal derives the key from the token store's secret on its own.
    const auto portalKey
        = jwt_profile::v1::enroll::detail::deriveHkdf(minted.key + 16, 16, KELTO_HKDF_LABEL_ENROLL_TOKEN);
    ASSERT_TRUE(portalKey);
    const auto bearer = enrollmentToken(*credential, NOW);
    using jwt_profile::v1::enroll::JwtEnrollTokenVerifier;
    EXPECT_EQ(JwtEnrollTokenVerifier::verifyWithKidImpl(bearer, credential->tokenId, *portalKey, TimePolicy {}, at(NOW)),
              VerifyError::None);
    // peekKid is given no key, so its answer tells which key to look up and does not vouch for the
    // token.
    const auto peeked = JwtEnrollTokenVerifier::peekKid(bearer);
    ASSERT_TRUE(peeked);
    EXPECT_EQ(peeked->kind, jwt_profile::v1::enroll::KidKind::enrollmentToken);
    EXPECT_EQ(peeked->kid, credential->tokenId);
}
} // namespace
