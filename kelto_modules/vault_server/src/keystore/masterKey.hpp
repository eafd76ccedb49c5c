// readMasterKey and createMasterKey, the key store's key file.
#pragma once

#include <optional>
#include <string>

#include "secretBytes.hpp"

namespace vault
{
// The 32 bytes of the key file; empty when the file does not exist.
std::optional<SecretBytes> readMasterKey(const std::string& path);

// Draws a new key into a file of mode 0600 that appears under its name only once written and synced; a file
// that another writer put there first wins and is read instead.
SecretBytes createMasterKey(const std::string& path);
} // namespace vault
