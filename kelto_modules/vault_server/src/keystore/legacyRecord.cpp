// openLegacyRecord: the key store's old AES-256-CBC records opened.
#include "legacyRecord.hpp"

#include <stdexcept>

#include <openssl/evp.h>

#include "cipherContext.hpp"
#include "secretBytes.hpp"

namespace vault
{
// Splits a record into key, IV and ciphertext by fixed offsets, decrypts it and returns the value;
// each failure it detects is a std::runtime_error, which resealLegacyRecords catches to leave that
// record as it is.
std::string openLegacyRecord(const std::string& record)
{
    // Exactly 48 bytes pass this check but fail in EVP_DecryptFinal_ex, since padding gives even
    // an empty value one block: the smallest record that opens has 64 bytes.
    if (record.size() < LEGACY_KEY_SIZE + LEGACY_IV_SIZE)
    {
        throw std::runtime_error("Input too short to contain a key, IV and ciphertext");
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(record.data());
    const auto* key = bytes;
    const auto* iv = bytes + LEGACY_KEY_SIZE;
    const auto* ciphertext = iv + LEGACY_IV_SIZE;
    const auto ciphertextSize = record.size() - LEGACY_KEY_SIZE - LEGACY_IV_SIZE;
    // One block more than the ciphertext, which the decryption update may need before it strips the padding.
    SecretBytes plaintext(ciphertextSize + LEGACY_IV_SIZE);

    const auto context = newCipherContext();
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
    // The update holds back the last block until its padding is checked. A 20-byte value has 32
    // bytes of ciphertext: the update writes 16, the final call 4.
    int finalWritten = 0;
    if (EVP_DecryptFinal_ex(context.get(), plaintext.bytes.data() + written, &finalWritten) != 1)
    {
        throw std::runtime_error("Error finalizing decryption");
    }
    return {plaintext.bytes.begin(), plaintext.bytes.begin() + written + finalWritten};
}
} // namespace vault
