// The upgrade packages' digests and file stamps: SHA-1 and SHA-256 of a file.
#include "fileDigest.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

#include <text/hex.hpp>
#include <openssl/evp.h>

namespace job_registry::upgrade
{
namespace
{
constexpr std::size_t BLOCK = 65536;

bool isHex(const std::string& text)
{
    return std::all_of(text.begin(),
                       text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
} // namespace

std::optional<FileDigests> digestsOfFile(const std::string& path)
{
    const std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file)
    {
        return std::nullopt;
    }
    Context sha1(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    Context sha256(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!sha1 || !sha256 || EVP_DigestInit_ex(sha1.get(), EVP_sha1(), nullptr) != 1
        || EVP_DigestInit_ex(sha256.get(), EVP_sha256(), nullptr) != 1)
    {
        return std::nullopt;
    }
    std::vector<unsigned char> buffer(BLOCK);
    for (;;)
    {
        const auto read = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (std::ferror(file.get()))
        {
            return std::nullopt;
        }
        if (read > 0
            && (EVP_DigestUpdate(sha1.get(), buffer.data(), read) != 1
                || EVP_DigestUpdate(sha256.get(), buffer.data(), read) != 1))
        {
            return std::nullopt;
        }
        if (read < buffer.size())
        {
            break;
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    FileDigests digests;
    if (EVP_DigestFinal_ex(sha1.get(), digest, &length) != 1)
    {
        return std::nullopt;
    }
    digests.sha1 = base::utils::hexOf(std::span(digest, length));
    if (EVP_DigestFinal_ex(sha256.get(), digest, &length) != 1)
    {
        return std::nullopt;
    }
    digests.sha256 = base::utils::hexOf(std::span(digest, length));
    return digests;
}

std::optional<std::string> sha1OfFile(const std::string& path)
{
    auto digests = digestsOfFile(path);
    if (!digests)
    {
        return std::nullopt;
    }
    return std::move(digests->sha1);
}

bool sha1Equals(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
    {
        return false;
    }
    return std::equal(a.begin(),
                      a.end(),
                      b.begin(),
                      [](char x, char y)
                      {
                          const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
                          return lower(x) == lower(y);
                      });
}

bool digestMatches(const std::string& expected, const FileDigests& digests)
{
    if (!isHex(expected))
    {
        return false;
    }
    if (expected.size() == 40)
    {
        return sha1Equals(expected, digests.sha1);
    }
    if (expected.size() == 64)
    {
        return sha1Equals(expected, digests.sha256);
    }
    return false;
}

std::optional<FileStamp> stampOf(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    {
        return std::nullopt;
    }
    FileStamp stamp;
    stamp.size = status.st_size;
    stamp.mtime = status.st_mtim.tv_sec;
    stamp.device = status.st_dev;
    stamp.inode = status.st_ino;
    stamp.mtimeNs = std::int64_t {status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
    stamp.ctimeNs = std::int64_t {status.st_ctim.tv_sec} * 1000000000 + status.st_ctim.tv_nsec;
    return stamp;
}

} // namespace job_registry::upgrade
