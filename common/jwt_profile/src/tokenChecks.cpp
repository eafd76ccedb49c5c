// The checks both verifiers share: the HMAC-SHA256 signature and the token's time window.
#include "tokenChecks.hpp"

#include <climits>
#include <string>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <jwt_profile/base64Url.hpp>

namespace jwt_profile::v1::detail
{
namespace
{
// Leaves room for the largest skew and age before any sum could overflow.
constexpr std::int64_t kLatestNow = INT64_MAX - 43'260;

// Wipes a decoded signature on every way out of the check.
struct WipedBuffer
{
    std::string& bytes;
    ~WipedBuffer()
    {
        if (!bytes.empty())
        {
            OPENSSL_cleanse(bytes.data(), bytes.size());
        }
    }
};
} // namespace

bool signatureMatches(const CompactParts& parts, const SecureBytes& key)
{
    auto signature = base64UrlDecodeCanonical(parts.signature);
    if (!signature || signature->size() != kSignatureBytes)
    {
        return false;
    }
    WipedBuffer wipeSignature {*signature};
    unsigned char mac[EVP_MAX_MD_SIZE];
    std::size_t macLength = 0;
    const auto* computed = EVP_Q_mac(nullptr,
                                     "HMAC",
                                     nullptr,
                                     "SHA256",
                                     nullptr,
                                     key.data(),
                                     key.size(),
                                     reinterpret_cast<const unsigned char*>(parts.signingInput.data()),
                                     parts.signingInput.size(),
                                     mac,
                                     sizeof(mac),
                                     &macLength);
    const bool same = computed != nullptr && macLength == kSignatureBytes
                      && CRYPTO_memcmp(mac, signature->data(), kSignatureBytes) == 0;
    OPENSSL_cleanse(mac, sizeof(mac));
    return same;
}

bool withinWindow(std::int64_t iat, std::int64_t exp, const TimePolicy& policy, std::int64_t now)
{
    if (now < 0 || now > kLatestNow)
    {
        return false;
    }
    // Written as differences: exp + skew could overflow for exp near the top.
    if (iat - policy.skewSeconds > now)
    {
        return false;
    }
    if (now - policy.skewSeconds > exp)
    {
        return false;
    }
    return iat > now || now - iat <= policy.maxAgeSeconds + policy.skewSeconds;
}

} // namespace jwt_profile::v1::detail
