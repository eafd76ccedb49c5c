// deriveHkdf over OpenSSL's HKDF: the secret's key with label and counter byte as info.
#include <jwt_profile/hkdf.hpp>

#include <array>
#include <cstring>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

namespace jwt_profile::v1::enroll::detail
{
namespace
{
// Derives a 32-byte key in one extract-and-expand call to OpenSSL and returns it as SecureBytes.
// KdfHandles owns the OpenSSL objects, so each early return frees what was created so far. The
// stack copy of the key is wiped whether or not the derivation worked.
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kInfoCapacity = 32;

struct KdfHandles
{
    EVP_KDF* kdf {nullptr};
    EVP_KDF_CTX* context {nullptr};
    ~KdfHandles()
    {
        // Both free functions accept null, so this also holds when the fetch or the context
        // creation failed.
        EVP_KDF_CTX_free(context);
        EVP_KDF_free(kdf);
    }
};
} // namespace

std::optional<SecureBytes> deriveHkdf(const std::uint8_t* secret, std::size_t secretLength, std::string_view label)
{
    // The strict bound leaves room for the counter byte: a 31-byte label fills the buffer to
    // exactly 32.
    if (secret == nullptr || secretLength == 0 || label.size() >= kInfoCapacity)
    {
        return std::nullopt;
    }
    KdfHandles handles;
    handles.kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (handles.kdf == nullptr)
    {
        return std::nullopt;
    }
    handles.context = EVP_KDF_CTX_new(handles.kdf);
    if (handles.context == nullptr)
    {
        return std::nullopt;
    }

    std::array<unsigned char, kInfoCapacity> info {};
    std::memcpy(info.data(), label.data(), label.size());
    info[label.size()] = 1;
    // RFC 5869: without a salt, one hash length of zero bytes.
    std::array<unsigned char, kKeyBytes> salt {};
    char digest[] = "SHA2-256";
    int mode = EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND;
    // The parameters store pointers, not copies, so digest, mode, salt and info must live until
    // the derive call returns. The info length is label size plus one, which keeps the unused zero
    // bytes out of the key.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(secret), secretLength),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), label.size() + 1),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
        OSSL_PARAM_construct_end(),
    };

    std::array<std::uint8_t, kKeyBytes> derived {};
    const bool ok = EVP_KDF_derive(handles.context, derived.data(), derived.size(), params) == 1;
    std::optional<SecureBytes> key;
    if (ok)
    {
        key.emplace(derived.data(), derived.size());
    }
    // The key now has its own copy, so this one can go; a plain memset could be optimised away.
    OPENSSL_cleanse(derived.data(), derived.size());
    return key;
}

} // namespace jwt_profile::v1::enroll::detail
