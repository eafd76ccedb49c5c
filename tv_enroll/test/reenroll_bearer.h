// The re-enrollment bearer builder of the enrollment daemon's tests.
#pragma once
// A re-enrollment bearer as an agent makes it: HS256 under the key derived from
// its re-enrollment secret, for the daemon's tests and the process tests.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include <tv_enrollment/enrollment_token.h>

namespace reenroll_test
{
inline std::string b64(const std::string& bytes)
{
    char* text = base64url_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::string out = text;
    free(text);
    return out;
}

// Empty when the secret is not 64 hexadecimal characters or the key cannot be derived.
inline std::string bearer(const std::string& kid, const std::string& secretHex, time_t iat)
{
    if (secretHex.size() != 64 || secretHex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    {
        return "";
    }
    unsigned char secret[32];
    for (int i = 0; i < 32; ++i)
    {
        secret[i] = static_cast<unsigned char>(std::stoi(secretHex.substr(2 * i, 2), nullptr, 16));
    }
    unsigned char key[32];
    if (etoken_derive_reenroll_key(secret, key) != 0)
    {
        return "";
    }
    const std::string header = b64(R"({"alg":"HS256","kid":")" + kid + R"(","typ":"kelto-enroll+jwt"})");
    const std::string payload = b64(R"({"exp":)" + std::to_string(iat + 30) + R"(,"iat":)" + std::to_string(iat) +
                                    R"(,"jti":")" + b64(std::string(16, '\x05')) + R"(","nbf":)" +
                                    std::to_string(iat) + "}");
    const std::string input = header + "." + payload;
    unsigned char mac[32];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key, 32, reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &length);
    return input + "." + b64(std::string(reinterpret_cast<char*>(mac), length));
}
} // namespace reenroll_test
