// SecureBytes, key material of the token verifiers that is zeroed before it is freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace jwt_profile::v1
{

/// Key material: overwritten with zeros before its storage is released.
class SecureBytes
{
public:
    SecureBytes() = default;
    SecureBytes(const std::uint8_t* data, std::size_t size);
    SecureBytes(const SecureBytes& other);
    SecureBytes(SecureBytes&& other) noexcept;
    SecureBytes& operator=(const SecureBytes& other);
    SecureBytes& operator=(SecureBytes&& other) noexcept;
    ~SecureBytes();

    /// Zeroes the bytes, releases the storage and leaves the buffer empty.
    void wipe() noexcept;

    const std::uint8_t* data() const noexcept { return m_bytes.data(); }
    std::uint8_t* data() noexcept { return m_bytes.data(); }
    std::size_t size() const noexcept { return m_bytes.size(); }
    bool empty() const noexcept { return m_bytes.empty(); }

    /// Same length and bytes, compared in constant time for equal lengths.
    bool equals(const SecureBytes& other) const noexcept;

private:
    std::vector<std::uint8_t> m_bytes;
};

} // namespace jwt_profile::v1
