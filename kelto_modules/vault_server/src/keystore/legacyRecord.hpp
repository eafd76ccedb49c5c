// openLegacyRecord, the key store's records of the old layout, only read.
#pragma once

#include <cstddef>
#include <string>

namespace vault
{
constexpr size_t LEGACY_KEY_SIZE = 32;
constexpr size_t LEGACY_IV_SIZE = 16;

// Records of families marked "2": key (32 bytes) | IV (16 bytes) | AES-256-CBC ciphertext with PKCS#7 padding.
// They are only read; the next write into their family seals them again under the master key.
std::string openLegacyRecord(const std::string& record);
} // namespace vault
