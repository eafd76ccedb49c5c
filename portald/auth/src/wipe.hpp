// wipeString and WipeOnExit, private helpers of the auth credential sources.
#pragma once
// Wiping of secret texts (passwords, store lines) once the credential sources
// have derived their keys from them.

#include <string>

#include <openssl/crypto.h>

namespace portald::auth
{

/// Zeroes a text's whole storage (earlier, longer contents included) and empties it.
inline void wipeString(std::string& text) noexcept
{
    text.resize(text.capacity());
    if (!text.empty())
    {
        OPENSSL_cleanse(text.data(), text.size());
    }
    text.clear();
}

/// Wipes a buffer holding secret bytes however the scope ends.
struct WipeOnExit
{
    std::string& text;
    ~WipeOnExit() { wipeString(text); }
};

} // namespace portald::auth
