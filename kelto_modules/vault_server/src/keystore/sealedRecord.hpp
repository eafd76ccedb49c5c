#ifndef VAULT_SERVER_SEALED_RECORD_HPP
#define VAULT_SERVER_SEALED_RECORD_HPP

#include <string>

namespace vault
{
constexpr size_t RECORD_KEY_SIZE = 32;
constexpr size_t RECORD_IV_SIZE = 16;

// key (32 bytes) | IV (16 bytes) | AES-256-CBC ciphertext with PKCS#7 padding.
std::string sealRecord(const std::string& plaintext);
std::string openRecord(const std::string& record);
} // namespace vault

#endif
