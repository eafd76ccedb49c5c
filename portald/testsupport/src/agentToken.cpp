// Signs agent and enrollment tokens with OpenSSL directly, apart from the server's
// own verifier, for the module host tests, the system tests and the benches.
#include <portald/testsupport/agentToken.hpp>

#include <array>

#include <agent_constants/agent_constants.h>
#include <text/hex.hpp>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

namespace portald::testsupport
{
// Builds three-part HS256 tokens: encoded header, encoded claims, and the encoded HMAC over the
// first two. Every token function ends in signedHs256. The enrollment ones share one set of claims
// and sign with a key derived from their secret under a label, while agentRequestToken signs with
// the caller's key as given. No state is kept between calls, so equal arguments give equal tokens.
std::string base64Url(std::string_view bytes)
{
    // Four characters for each started group of three bytes, plus the terminating NUL that
    // EVP_EncodeBlock writes. For a 32-byte MAC that is 11 * 4 + 1 = 45; the call returns 44, and
    // dropping one "=" leaves 43.
    std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(length));
    while (!out.empty() && out.back() == '=')
    {
        out.pop_back();
    }
    for (char& c : out)
    {
        c = c == '+' ? '-' : (c == '/' ? '_' : c);
    }
    return out;
}

namespace
{
std::string signedHs256(const std::string& header, const std::string& claims, std::string_view key)
{
    // The MAC covers the encoded text, dot included, not the JSON itself.
    const std::string input = base64Url(header) + "." + base64Url(claims);
    unsigned char mac[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
              reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, sizeof(mac), &length);
    return input + "." + base64Url(std::string_view(reinterpret_cast<char*>(mac), length));
}

// As agents derive it: the label and one byte of 1 as the info, a hash length of zeros as the salt.
std::string derivedKey(std::string_view secret, const char* label)
{
    std::string info = label;
    // HKDF's expand step appends a block counter of its own, so this byte comes on top of that one
    // and is part of the info.
    info += '\x01';
    std::array<unsigned char, 32> salt {};
    std::array<unsigned char, 32> key {};
    char digest[] = "SHA2-256";
    int mode = EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND;
    // The parameters point at these locals and at the secret without copying them, so all must
    // live until EVP_KDF_derive returns. A size of 0 for the digest name means its length is taken
    // with strlen.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(secret.data()), secret.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
        OSSL_PARAM_construct_end(),
    };
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
    EVP_KDF_derive(context, key.data(), key.size(), params);
    EVP_KDF_CTX_free(context);
    EVP_KDF_free(kdf);
    // Built with an explicit length, since a derived key may contain zero bytes.
    return std::string(reinterpret_cast<char*>(key.data()), key.size());
}

std::string enrollmentClaims(std::int64_t now)
{
    // With now = 1000 the token runs from 1000 to 1060. The jti is constant, so it does not tell
    // two tokens apart.
    return R"({"iat":)" + std::to_string(now) + R"(,"nbf":)" + std::to_string(now) + R"(,"exp":)"
           + std::to_string(now + 60) + R"(,"jti":"AAAAAAAAAAAAAAAAAAAAAA"})";
}

std::string headerWithKid(const std::string& kid)
{
    // The id goes into the JSON unescaped, so it must hold no quote or backslash.
    return R"({"alg":"HS256","kid":")" + kid + R"(","typ":"kelto-enroll+jwt"})";
}
} // namespace

std::string enrollmentToken(std::string_view password, std::int64_t now, const std::string& kid)
{
    // A kid changes only the header; the key still comes from the password.
    return signedHs256(kid.empty() ? R"({"alg":"HS256","typ":"kelto-enroll+jwt"})" : headerWithKid(kid),
                       enrollmentClaims(now), derivedKey(password, KELTO_HKDF_LABEL_ENROLL_PASSWORD));
}

std::string mintedTokenCredential(std::string_view secret, const std::string& tokenId, std::int64_t now)
{
    // The label separates the keys: the same secret bytes used as a password would sign
    // differently.
    return signedHs256(headerWithKid(tokenId), enrollmentClaims(now), derivedKey(secret, KELTO_HKDF_LABEL_ENROLL_TOKEN));
}

std::string reenrollmentToken(const std::string& agentId, std::string_view secret, std::int64_t now)
{
    return signedHs256(headerWithKid(agentId), enrollmentClaims(now), reenrollmentKey(secret));
}

std::string reenrollmentKey(std::string_view secret)
{
    return derivedKey(secret, KELTO_HKDF_LABEL_REENROLL);
}

std::string agentRequestToken(const std::string& agentId, std::string_view key, std::int64_t now)
{
    // The id appears three times and must agree: for "001", kid and sub are "001" and iss is
    // "kelto-agent/001".
    return signedHs256(R"({"alg":"HS256","typ":"kelto-agent+jwt","kid":")" + agentId + R"("})",
                       R"({"sub":")" + agentId + R"(","iss":"kelto-agent/)" + agentId + R"(","iat":)"
                           + std::to_string(now) + R"(,"nbf":)" + std::to_string(now) + R"(,"exp":)"
                           + std::to_string(now + 60) + R"(,"jti":"AAAAAAAAAAAAAAAAAAAAAA"})",
                       key);
}

std::string hexKey(std::string_view key)
{
    // Takes the raw key bytes that agentRequestToken signs with.
    return base::utils::hexOf(key);
}
} // namespace portald::testsupport
