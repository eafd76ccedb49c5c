// SecretBytes, the key store's key material and plaintext, wiped on every path.
#pragma once

#include <cstddef>
#include <vector>

#include <openssl/crypto.h>

namespace vault
{
// Key material and plaintext, wiped from memory on every path.
struct SecretBytes
{
    explicit SecretBytes(size_t size)
        : bytes(size, 0)
    {
    }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&& other) noexcept = default;
    SecretBytes& operator=(SecretBytes&& other) = delete;
    ~SecretBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }

    std::vector<unsigned char> bytes;
};
} // namespace vault
