/*
 * Writes a SHA-256 digest as lowercase hex and a Unix time as a UTC timestamp, each giving an
 * empty string when the library call fails.
 */
#include "portald/http/textFormats.hpp"

#include <ctime>

#include <openssl/evp.h>

namespace portald::http
{

std::string sha256Hex(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    {
        return {};
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i)
    {
        // High half first: 0xaf becomes "af", and 32 digest bytes become 64 characters.
        text.push_back(kDigits[digest[i] >> 4]);
        text.push_back(kDigits[digest[i] & 0x0f]);
    }
    return text;
}

std::string rfc3339Utc(int64_t seconds)
{
    const auto time = static_cast<std::time_t>(seconds);
    std::tm broken {};
    if (gmtime_r(&time, &broken) == nullptr)
    {
        return {};
    }
    char buffer[32];
    // Second 0 gives "1970-01-01T00:00:00Z"; strftime returns 0 when the text does not fit.
    const std::size_t length = std::strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H:%M:%SZ", &broken);
    return std::string(buffer, length);
}

} // namespace portald::http
