// Tests of deriveHkdf against openssl kdf for each agent label, and what it refuses.
#include <string>

#include <gtest/gtest.h>

#include <agent_constants/agent_constants.h>
#include <externalTools.hpp>
#include <jwt_profile/hkdf.hpp>

using jwt_profile::v1::enroll::detail::deriveHkdf;

// Derives a key for each pair of three secrets and three labels and compares it, as hex, with what
// the openssl command prints for the same input. A second test passes arguments that must give no
// key, with a 31-byte label as the longest one shown to work.
TEST(DeriveHkdf, MatchesOpensslKdfForEachLabel)
{
    static_assert(sizeof(KELTO_HKDF_LABEL_ENROLL_PASSWORD) - 1 == 20);
    static_assert(sizeof(KELTO_HKDF_LABEL_ENROLL_TOKEN) - 1 == 22);
    // The third secret starts with a zero byte, so it needs the explicit length 3; built from the
    // bare literal it would be empty.
    const std::string secrets[] = {std::string(16, '\x01'), "a long enough password ", std::string("\0\xff\x10", 3)};
    const char* labels[] = {KELTO_HKDF_LABEL_ENROLL_PASSWORD, KELTO_HKDF_LABEL_ENROLL_TOKEN, KELTO_HKDF_LABEL_REENROLL};
    for (const auto& secret : secrets)
    {
        for (const char* label : labels)
        {
            SCOPED_TRACE(label);
            const auto key = deriveHkdf(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size(), label);
            ASSERT_TRUE(key);
            ASSERT_EQ(key->size(), 32U);
            EXPECT_EQ(testtools::toHex({reinterpret_cast<const char*>(key->data()), key->size()}),
                      testtools::opensslHkdfHex(secret, label));
        }
    }
}

TEST(DeriveHkdf, RefusesWhatItCannotDerive)
{
    const std::uint8_t secret[] = {1, 2, 3};
    EXPECT_FALSE(deriveHkdf(nullptr, 3, "label"));
    EXPECT_FALSE(deriveHkdf(secret, 0, "label"));
    EXPECT_FALSE(deriveHkdf(secret, sizeof(secret), std::string(32, 'l')));
    EXPECT_TRUE(deriveHkdf(secret, sizeof(secret), std::string(31, 'l')));
}
