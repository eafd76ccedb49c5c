// Computes the MD5 of downloaded bytes as hex, to check them against the manifest.
#include "md5Hex.hpp"

#include <span>

#include <text/hex.hpp>
#include <openssl/evp.h>

namespace geo
{
std::string md5Hex(const std::string& content)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(content.data(), content.size(), digest, &length, EVP_md5(), nullptr) != 1)
    {
        return {};
    }
    return base::utils::hexOf(std::span(digest, length));
}
} // namespace geo
