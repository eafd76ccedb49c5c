// Digest and time texts shared by the CA source and the TLS inventory.
#include "portald/listener_certs/textFormats.hpp"

#include <ctime>
#include <span>

#include <text/hex.hpp>
#include <openssl/evp.h>

namespace portald::http
{

// Turns bytes into the hex text of their SHA-256 digest and epoch seconds into a UTC timestamp,
// each returning empty text when the conversion fails.
std::string sha256Hex(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    {
        return {};
    }
    return base::utils::hexOf(std::span(digest, length));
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
    // A four-digit year needs 20 characters, so 0 gives 1970-01-01T00:00:00Z; strftime() returns 0
    // if the text does not fit.
    const std::size_t length = std::strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H:%M:%SZ", &broken);
    return std::string(buffer, length);
}

} // namespace portald::http
