// The table and column-family options of rocksDBOptions.cpp and the shared write buffers.
#pragma once

#include <memory>

#include <rocksdb/cache.h>
#include <rocksdb/options.h>
#include <rocksdb/table.h>
#include <rocksdb/write_buffer_manager.h>

namespace Utils
{
struct RocksDBOptions
{
    static rocksdb::BlockBasedTableOptions buildTableOptions(const std::shared_ptr<rocksdb::Cache>& cache);
    static rocksdb::ColumnFamilyOptions buildColumnFamilyOptions(const std::shared_ptr<rocksdb::Cache>& cache);
};
} // namespace Utils

// Block cache and memtable budget shared by every wrapper of the process that asks for them.
class RocksDBSharedBuffers
{
public:
    static RocksDBSharedBuffers& getInstance();

    std::shared_ptr<rocksdb::Cache> getReadCache();
    std::shared_ptr<rocksdb::WriteBufferManager> getWriteBufferManager();

private:
    RocksDBSharedBuffers() = default;
    void createCacheIfMissing();

    std::mutex m_mutex;
    std::shared_ptr<rocksdb::WriteBufferManager> m_writeBufferManager;
    std::shared_ptr<rocksdb::Cache> m_readCache;
};
