// One open geolocation database and the handle whose instance the manager swaps atomically
// while locators read it.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <maxminddb.h>

#include <geo/types.hpp>

namespace geo
{
// One memory-mapped database file, immutable once open; closed by its last holder.
class DbInstance
{
public:
    // Throws std::runtime_error with libmaxminddb's text when the file is no database.
    DbInstance(std::string path, std::string hash, int64_t createdAt, Type type);
    // Opens fileToOpen and records path: a file is opened, and so verified,
    // under its temporary name before it is renamed into place.
    DbInstance(const std::string& fileToOpen, std::string path, std::string hash, int64_t createdAt, Type type);
    ~DbInstance();

    DbInstance(const DbInstance&) = delete;
    DbInstance& operator=(const DbInstance&) = delete;

    const MMDB_s& mmdb() const { return m_mmdb; }
    const std::string& path() const { return m_path; }
    const std::string& hash() const { return m_hash; }
    int64_t createdAt() const { return m_createdAt; }
    Type type() const { return m_type; }

private:
    MMDB_s m_mmdb {};
    std::string m_path;
    std::string m_hash;
    int64_t m_createdAt;
    Type m_type;
};

// The stable holder of one database name's current instance.
struct DbHandle
{
    std::atomic<std::shared_ptr<DbInstance>> instance;
};
} // namespace geo
