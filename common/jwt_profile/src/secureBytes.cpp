// SecureBytes: wiping with OPENSSL_cleanse and comparing in constant time.
#include <jwt_profile/secureBytes.hpp>

#include <openssl/crypto.h>

namespace jwt_profile::v1
{

// Keeps key bytes in a vector and zeroes them through wipe on destruction and before either
// assignment replaces them. A copy has its own bytes to wipe, while a move hands over the storage
// and leaves the source empty.
SecureBytes::SecureBytes(const std::uint8_t* data, std::size_t size)
    : m_bytes(data, data + size)
{
}

SecureBytes::SecureBytes(const SecureBytes& other)
    : m_bytes(other.m_bytes)
{
}

SecureBytes::SecureBytes(SecureBytes&& other) noexcept
    : m_bytes(std::move(other.m_bytes))
{
    other.m_bytes.clear();
}

SecureBytes& SecureBytes::operator=(const SecureBytes& other)
{
    if (this != &other)
    {
        // Assigning straight away could free the old storage with the key still in it. The
        // self-check above matters, as wiping would destroy the source too.
        wipe();
        m_bytes = other.m_bytes;
    }
    return *this;
}

SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept
{
    if (this != &other)
    {
        wipe();
        m_bytes = std::move(other.m_bytes);
        other.m_bytes.clear();
    }
    return *this;
}

SecureBytes::~SecureBytes()
{
    wipe();
}

void SecureBytes::wipe() noexcept
{
    if (!m_bytes.empty())
    {
        OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
    }
    // Swapping with a temporary releases the storage, which clear() would keep.
    std::vector<std::uint8_t>().swap(m_bytes);
}

bool SecureBytes::equals(const SecureBytes& other) const noexcept
{
    if (m_bytes.size() != other.m_bytes.size())
    {
        return false;
    }
    return m_bytes.empty() || CRYPTO_memcmp(m_bytes.data(), other.m_bytes.data(), m_bytes.size()) == 0;
}

} // namespace jwt_profile::v1
