// Test geolocation databases written by a script, with fixed city and AS records,
// cached per kind and variant for the geo tests.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <testutils/tempDir.hpp>

namespace testutils
{
// Writes a City or ASN database ("city" or "asn") with the MaxMind DB writer;
// the variant changes the names of 1.2.3.0/24 ("v1": Sydney, Example Net;
// else Melbourne, Example Net Two). Besides it the city database has
// 2001:db8::/32, 89.160.20.0/24 with every fact and 2.125.160.0/24 with the
// country alone; the ASN database 89.160.20.0/24 and 5.6.7.0/24 (AS 4294967295,
// not in the city database).
inline void writeMmdb(const std::string& kind, const std::filesystem::path& path, const std::string& variant = "v1")
{
    const auto command =
        "perl '" KELTO_MMDB_WRITER "' '" + kind + "' '" + path.string() + "' '" + variant + "'";
    if (std::system(command.c_str()) != 0)
    {
        throw std::runtime_error("cannot generate the test database: " + command);
    }
}

// The bytes of the database above, generated once per program, kind and variant.
inline std::string mmdbBytes(const std::string& kind, const std::string& variant = "v1")
{
    static TempDir cache;
    const auto path = cache.path() / (kind + "-" + variant + ".mmdb");
    if (!std::filesystem::exists(path))
    {
        writeMmdb(kind, path, variant);
    }
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
} // namespace testutils
