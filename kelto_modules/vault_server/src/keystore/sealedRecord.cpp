#include "sealedRecord.hpp"

#include <memory>
#include <stdexcept>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace vault
{
namespace
{
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext()
{
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context)
    {
        throw std::runtime_error("Error creating EVP_CIPHER_CTX");
    }
    return context;
}

// Key material is wiped from memory on every path.
struct CleansedBytes
{
    explicit CleansedBytes(size_t size)
        : bytes(size, 0)
    {
    }
    ~CleansedBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    std::vector<unsigned char> bytes;
};
} // namespace

std::string sealRecord(const std::string& plaintext)
{
    CleansedBytes ciphertext(plaintext.size() + RECORD_IV_SIZE);
    CleansedBytes key(RECORD_KEY_SIZE);
    CleansedBytes iv(RECORD_IV_SIZE);
    if (RAND_bytes(key.bytes.data(), static_cast<int>(key.bytes.size())) != 1 ||
        RAND_bytes(iv.bytes.data(), static_cast<int>(iv.bytes.size())) != 1)
    {
        throw std::runtime_error("Error generating random bytes for key/iv");
    }

    const auto context = newContext();
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key.bytes.data(), iv.bytes.data()) != 1)
    {
        throw std::runtime_error("Error initializing encryption operation");
    }
    int written = 0;
    if (EVP_EncryptUpdate(context.get(),
                          ciphertext.bytes.data(),
                          &written,
                          reinterpret_cast<const unsigned char*>(plaintext.data()),
                          static_cast<int>(plaintext.size())) != 1)
    {
        throw std::runtime_error("Error encrypting message");
    }
    int finalWritten = 0;
    if (EVP_EncryptFinal_ex(context.get(), ciphertext.bytes.data() + written, &finalWritten) != 1)
    {
        throw std::runtime_error("Error finalizing encryption");
    }

    std::string record;
    record.reserve(RECORD_KEY_SIZE + RECORD_IV_SIZE + written + finalWritten);
    record.append(key.bytes.begin(), key.bytes.end());
    record.append(iv.bytes.begin(), iv.bytes.end());
    record.append(ciphertext.bytes.begin(), ciphertext.bytes.begin() + written + finalWritten);
    return record;
}

std::string openRecord(const std::string& record)
{
    if (record.size() < RECORD_KEY_SIZE + RECORD_IV_SIZE)
    {
        throw std::runtime_error("Input too short to contain a key, IV and ciphertext");
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(record.data());
    const auto* key = bytes;
    const auto* iv = bytes + RECORD_KEY_SIZE;
    const auto* ciphertext = iv + RECORD_IV_SIZE;
    const auto ciphertextSize = record.size() - RECORD_KEY_SIZE - RECORD_IV_SIZE;
    // One block more than the ciphertext, which the decryption update may need before it strips the padding.
    CleansedBytes plaintext(ciphertextSize + RECORD_IV_SIZE);

    const auto context = newContext();
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key, iv) != 1)
    {
        throw std::runtime_error("Error initializing decryption operation");
    }
    int written = 0;
    if (EVP_DecryptUpdate(
            context.get(), plaintext.bytes.data(), &written, ciphertext, static_cast<int>(ciphertextSize)) != 1)
    {
        throw std::runtime_error("Error decrypting message");
    }
    int finalWritten = 0;
    if (EVP_DecryptFinal_ex(context.get(), plaintext.bytes.data() + written, &finalWritten) != 1)
    {
        throw std::runtime_error("Error finalizing decryption");
    }
    return {plaintext.bytes.begin(), plaintext.bytes.begin() + written + finalWritten};
}
} // namespace vault
