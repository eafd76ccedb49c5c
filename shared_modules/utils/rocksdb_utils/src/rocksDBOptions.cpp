// The RocksDB options of the project: table and column-family settings, write buffers
// shared under one budget.
#include "rocksdb_utils/rocksDBOptions.hpp"

#include <stdexcept>

namespace
{
// Builds the settings for block-based tables and column families around a read cache supplied by
// the caller, and creates one process-wide cache and write buffer manager on first request. Both
// shared objects are made under one mutex, the cache first, because the manager charges memtable
// memory to it. A family may hold two 32 MiB memtables, so 64 MiB, before its writes have to wait
// for a flush.
constexpr size_t WRITE_BUFFER_SIZE = 32 * 1024 * 1024;
constexpr int MAX_WRITE_BUFFER_NUMBER = 2;
constexpr int NUM_LEVELS = 4;
constexpr size_t SHARED_CACHE_SIZE = 64 * 1024 * 1024;
constexpr size_t SHARED_WRITE_BUFFER_BUDGET = 256 * 1024 * 1024;
} // namespace

namespace Utils
{
rocksdb::BlockBasedTableOptions RocksDBOptions::buildTableOptions(const std::shared_ptr<rocksdb::Cache>& cache)
{
    // Without this check a null cache would reach RocksDB, which then makes a block cache of its
    // own for the table factory.
    if (!cache)
    {
        throw std::runtime_error("Read cache is not initialized");
    }
    rocksdb::BlockBasedTableOptions options;
    options.block_cache = cache;
    return options;
}

rocksdb::ColumnFamilyOptions RocksDBOptions::buildColumnFamilyOptions(const std::shared_ptr<rocksdb::Cache>& cache)
{
    rocksdb::ColumnFamilyOptions options;
    options.max_write_buffer_number = MAX_WRITE_BUFFER_NUMBER;
    options.write_buffer_size = WRITE_BUFFER_SIZE;
    options.num_levels = NUM_LEVELS;
    // The factory function returns a raw pointer; reset takes ownership of it.
    options.table_factory.reset(rocksdb::NewBlockBasedTableFactory(buildTableOptions(cache)));
    return options;
}
} // namespace Utils

RocksDBSharedBuffers& RocksDBSharedBuffers::getInstance()
{
    static RocksDBSharedBuffers instance;
    return instance;
}

// The caller must hold m_mutex, because the null test and the assignment are not atomic together.
void RocksDBSharedBuffers::createCacheIfMissing()
{
    if (!m_readCache)
    {
        m_readCache = rocksdb::NewLRUCache(SHARED_CACHE_SIZE, -1, false, 0.5);
    }
}

std::shared_ptr<rocksdb::Cache> RocksDBSharedBuffers::getReadCache()
{
    std::lock_guard lock(m_mutex);
    createCacheIfMissing();
    return m_readCache;
}

std::shared_ptr<rocksdb::WriteBufferManager> RocksDBSharedBuffers::getWriteBufferManager()
{
    std::lock_guard lock(m_mutex);
    createCacheIfMissing();
    if (!m_writeBufferManager)
    {
        // Memtable memory is charged to the shared block cache.
        m_writeBufferManager =
            std::make_shared<rocksdb::WriteBufferManager>(SHARED_WRITE_BUFFER_BUDGET, m_readCache, true);
    }
    return m_writeBufferManager;
}
