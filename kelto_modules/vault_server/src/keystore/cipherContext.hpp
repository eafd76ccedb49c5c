// CipherContext, an OpenSSL cipher context freed with its owner, for the key store.
#pragma once

#include <memory>
#include <stdexcept>

#include <openssl/evp.h>

namespace vault
{
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

inline CipherContext newCipherContext()
{
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context)
    {
        throw std::runtime_error("Error creating EVP_CIPHER_CTX");
    }
    return context;
}
} // namespace vault
