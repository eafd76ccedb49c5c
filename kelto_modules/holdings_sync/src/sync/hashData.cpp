// HashData over OpenSSL's EVP digests, for the state checksum.
#include "sync/hashData.hpp"

#include <memory>
#include <mutex>
#include <stdexcept>

#include <openssl/evp.h>

namespace Utils
{

namespace
{
std::once_flag cryptoInitFlag;

const EVP_MD* algorithm(HashData::HashType type)
{
    switch (type)
    {
        case HashData::HashType::Sha1: return EVP_sha1();
    }
    return nullptr;
}
} // namespace

std::vector<uint8_t> HashData::digest(std::string_view data) const
{
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context)
    {
        throw std::runtime_error("Error creating EVP_MD_CTX.");
    }
    std::call_once(cryptoInitFlag,
                   []
                   {
                       OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS |
                                               OPENSSL_INIT_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT,
                                           nullptr);
                   });
    if (EVP_DigestInit(context.get(), algorithm(m_type)) != 1)
    {
        throw std::runtime_error("Error initializing EVP_MD_CTX.");
    }
    if (EVP_DigestUpdate(context.get(), data.data(), data.size()) != 1)
    {
        throw std::runtime_error("Error updating digest.");
    }
    std::vector<uint8_t> out(64);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), out.data(), &length) != 1)
    {
        throw std::runtime_error("Error getting digest final.");
    }
    out.resize(length);
    return out;
}

} // namespace Utils
