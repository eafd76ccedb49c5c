// Opens an IOC database with small write buffers and bounded files, and retires stale files.
#include "rocksDbOpen.hpp"

#include <rocksdb/db.h>
#include <rocksdb/options.h>
#include <rocksdb_utils/rocksDBFiles.hpp>

namespace ioc::kvdb
{
std::optional<std::string> openRocksDb(const std::string& path, bool create, RocksDbPtr& out)
{
    rocksdb::Options options;
    options.create_if_missing = create;
    options.error_if_exists = create;
    // Many small per-type and temporary databases: keep each one cheap.
    options.write_buffer_size = 8 * 1024 * 1024;
    options.manifest_preallocation_size = 64 * 1024;
    Utils::boundDatabaseFiles(options, path);

    rocksdb::DB* db = nullptr;
    const auto status = rocksdb::DB::Open(options, path, &db);
    if (!status.ok())
    {
        delete db;
        return status.ToString();
    }
    out.reset(db);
    Utils::retireStaleDatabaseFiles(path);
    return std::nullopt;
}
} // namespace ioc::kvdb
