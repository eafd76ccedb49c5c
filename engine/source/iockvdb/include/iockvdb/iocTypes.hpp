// The indicator-of-compromise kinds, with the names documents use and the database
// that holds each kind.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace ioc
{
// Indicator-of-compromise kinds; the value is the row of IOC_TYPES.
enum class IocType : std::uint8_t
{
    Connection = 0,
    UrlFull = 1,
    UrlDomain = 2,
    HashMd5 = 3,
    HashSha1 = 4,
    HashSha256 = 5
};

struct IocTypeInfo
{
    IocType type;
    std::string_view name;   // as written in documents and configuration
    std::string_view dbName; // database holding the indicators of this kind
};

inline constexpr std::array<IocTypeInfo, 6> IOC_TYPES {{
    {IocType::Connection, "connection", "ioc_connections"},
    {IocType::UrlFull, "url_full", "ioc_urls_full"},
    {IocType::UrlDomain, "url_domain", "ioc_urls_domain"},
    {IocType::HashMd5, "hash_md5", "ioc_hashes_md5"},
    {IocType::HashSha1, "hash_sha1", "ioc_hashes_sha1"},
    {IocType::HashSha256, "hash_sha256", "ioc_hashes_sha256"},
}};
} // namespace ioc
