// HashData, one digest over one input, for the state checksum.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace Utils
{

/// One digest over one input, through OpenSSL's EVP interface; the crypto
/// library is initialised once per process. Failures are runtime errors.
class HashData
{
public:
    enum class HashType
    {
        Sha1
    };

    explicit HashData(HashType type = HashType::Sha1)
        : m_type(type)
    {
    }

    std::vector<uint8_t> digest(std::string_view data) const;

private:
    HashType m_type;
};

} // namespace Utils
