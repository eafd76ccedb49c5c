// Maps a database file, refusing a file that is no database; closes it at the end.
#include "dbInstance.hpp"

#include <stdexcept>

namespace geo
{
DbInstance::DbInstance(std::string path, std::string hash, int64_t createdAt, Type type)
    : DbInstance(path, path, std::move(hash), createdAt, type)
{
}

DbInstance::DbInstance(
    const std::string& fileToOpen, std::string path, std::string hash, int64_t createdAt, Type type)
    : m_path(std::move(path))
    , m_hash(std::move(hash))
    , m_createdAt(createdAt)
    , m_type(type)
{
    const int status = MMDB_open(fileToOpen.c_str(), MMDB_MODE_MMAP, &m_mmdb);
    if (status != MMDB_SUCCESS)
    {
        throw std::runtime_error(MMDB_strerror(status));
    }
}

DbInstance::~DbInstance()
{
    MMDB_close(&m_mmdb);
}
} // namespace geo
