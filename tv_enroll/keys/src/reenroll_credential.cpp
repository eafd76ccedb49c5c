// The check of a re-enrollment credential: a token signed with a key derived from the agent's
// stored secret, inside the accepted time window.
#include <tv_enroll/keys/reenroll_credential.h>

#include <chrono>
#include <cstring>

#include <openssl/crypto.h>

#include <jwt_profile/enrollTokenVerifier.hpp>
#include <tv_enrollment/enrollment_token.h>

namespace
{
// Checks a bearer token against the key derived from an agent's stored secret. The secret is
// decoded from 64 lowercase hex digits to 32 bytes, turned into the signing key, and the verifier
// then judges the token for this kid at the given time. Secret and signing key are wiped once
// used.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}
} // namespace

int w_reenroll_check_credential(const char* bearer, const char* kid, const char* stored_secret, time_t now,
                                int max_age, int clock_skew)
{
    // Exactly 64 characters are required, because the loop below reads two for each of the 32
    // bytes.
    if (!bearer || !kid || !stored_secret || strlen(stored_secret) != 64)
    {
        return -1;
    }
    unsigned char secret[32];
    for (int i = 0; i < 32; ++i)
    {
        const int high = hexValue(stored_secret[2 * i]);
        const int low = hexValue(stored_secret[2 * i + 1]);
        if (high < 0 || low < 0)
        {
            OPENSSL_cleanse(secret, sizeof(secret));
            return -1;
        }
        // "af" gives 10 and 15, joined as 10 * 16 + 15 = 175.
        secret[i] = static_cast<unsigned char>(high << 4 | low);
    }
    unsigned char derived[32];
    const int derivedOk = etoken_derive_reenroll_key(secret, derived);
    OPENSSL_cleanse(secret, sizeof(secret));
    if (derivedOk != 0)
    {
        return -1;
    }
    int rc = -1;
    try
    {
        using namespace jwt_profile::v1;
        const SecureBytes key(derived, sizeof(derived));
        const TimePolicy policy {max_age, clock_skew};
        const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(now));
        const VerifyError result = enroll::JwtEnrollTokenVerifier::verifyWithKidImpl(bearer, kid, key, policy, when);
        // A stale token keeps its own result, so callers can tell a time window problem from an
        // invalid credential.
        rc = result == VerifyError::None ? 0 : result == VerifyError::Stale ? -2 : -1;
    }
    catch (...)
    {
        // An exception counts as invalid and goes no further, so the wipe below still runs.
        rc = -1;
    }
    OPENSSL_cleanse(derived, sizeof(derived));
    return rc;
}
