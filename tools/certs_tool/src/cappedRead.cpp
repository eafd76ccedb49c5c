// readCapped and sha256Hex, kelto-manager-certs' bounded input reads and digests.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <span>
#include <system_error>

#include <text/hex.hpp>
#include <openssl/evp.h>
#include <unistd.h>

#include "certs_tool/writeContext.hpp"

namespace manager_certs
{

// Reads from the descriptor's current position to the end of the file or just past the cap, and
// leaves the descriptor open for the caller to close.
CappedRead readCapped(int fd)
{
    CappedRead result;
    char buffer[16384];
    for (;;)
    {
        // Asking for one byte beyond the cap separates a file that fits exactly from one that is
        // too large. After 64 full reads of 16384 bytes the next asks for 1: end of file means it
        // fits, a byte means overCap.
        std::size_t want = std::min(sizeof buffer, kReadCap + 1 - result.bytes.size());
        ssize_t got = ::read(fd, buffer, want);
        if (got < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            result.errorNumber = errno;
            // Bytes read before the error are dropped so that a partial file cannot be taken for a
            // whole one.
            result.bytes.clear();
            return result;
        }
        if (got == 0)
        {
            return result;
        }
        result.bytes.append(buffer, static_cast<std::size_t>(got));
        if (result.bytes.size() > kReadCap)
        {
            result.overCap = true;
            return result;
        }
    }
}

// Returns 64 hex digits, or an empty string if the digest could not be computed.
std::string sha256Hex(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length != 32)
    {
        return {};
    }
    return base::utils::hexOf(std::span(digest, length));
}

std::string errnoText(int errorNumber)
{
    return std::generic_category().message(errorNumber);
}
} // namespace manager_certs
