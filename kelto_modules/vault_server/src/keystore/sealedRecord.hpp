// The key store's sealed record layout, sealRecord and openRecord.
#pragma once

#include <cstddef>
#include <string>

#include "secretBytes.hpp"

namespace vault
{
constexpr size_t MASTER_KEY_SIZE = 32;
constexpr unsigned char RECORD_FORMAT = 3;

// format (1) | key nonce (12) | data key wrapped by the master key (32) | key tag (16) | value nonce (12)
// | value ciphertext (n) | value tag (16). Both AES-256-GCM operations take the format byte, the column
// family and the key as associated data, so a record opens only where it was written.
std::string sealRecord(const SecretBytes& masterKey,
                       const std::string& columnFamily,
                       const std::string& key,
                       const std::string& value);

// Throws "Stored value for key '<key>' could not be authenticated" for any record it can't open.
std::string openRecord(const SecretBytes& masterKey,
                       const std::string& columnFamily,
                       const std::string& key,
                       const std::string& record);
} // namespace vault
