// The RocksDB wrapper of rocksDBWrapper.cpp, the key store's database.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <rocksdb/db.h>
#include <rocksdb/write_batch.h>

#include "rocksdb_utils/rocksDBColumnFamily.hpp"
#include "rocksdb_utils/rocksDBIterator.hpp"
#include "rocksdb_utils/rocksDBLockRetry.hpp"

namespace rocksdb
{
// A forward declaration is enough here, as this header only holds the manager through a
// shared_ptr.
class WriteBufferManager;
}

namespace Utils
{
// Data access by key, with an optional column family name. The overloads without columnName are
// separate virtuals instead of default arguments, so an implementation has to provide both forms.
class IRocksDBWrapper
{
public:
    // A Slice does not own its bytes: the buffer behind value must stay alive until the call
    // returns.
    virtual void put(const std::string& key, const rocksdb::Slice& value, const std::string& columnName) = 0;
    virtual void put(const std::string& key, const rocksdb::Slice& value) = 0;
    virtual void delete_(const std::string& key, const std::string& columnName) = 0;
    virtual void delete_(const std::string& key) = 0;
    virtual void commit() = 0;
    // A PinnableSlice can point into memory pinned inside the database instead of holding a copy,
    // so value has to be reset or destroyed before the database closes.
    virtual bool get(const std::string& key, rocksdb::PinnableSlice& value, const std::string& columnName) = 0;
    virtual bool get(const std::string& key, rocksdb::PinnableSlice& value) = 0;
    virtual void createColumn(const std::string& columnName) = 0;
    virtual bool columnExists(const std::string& columnName) const = 0;
    virtual void deleteAll() = 0;
    virtual void deleteByPrefix(const std::string& prefix) = 0;
    virtual void flush() = 0;
    virtual std::vector<std::string> getAllColumns() = 0;
    // RocksDBIterator stores the prefix as a view and compares keys with it on every step. The
    // text behind prefix must therefore live as long as the walk, not just as long as this call; a
    // temporary string would leave the view dangling.
    virtual RocksDBIterator seek(std::string_view prefix, const std::string& columnName) = 0;
    // The caller owns the batch and passes the same object to batchPut, batchDelete and
    // commitBatch, so one batch can span several keys and columns.
    virtual void batchPut(rocksdb::WriteBatch& batch,
                          const std::string& key,
                          const rocksdb::Slice& value,
                          const std::string& columnName) = 0;
    virtual void batchDelete(rocksdb::WriteBatch& batch, const std::string& key, const std::string& columnName) = 0;
    virtual void commitBatch(rocksdb::WriteBatch& batch) = 0;
    virtual ~IRocksDBWrapper() = default;
};

// One open RocksDB store directory with every column family it holds.
template<typename T = rocksdb::DB>
class TRocksDBWrapper : public IRocksDBWrapper
{
public:
    // No argument has a default. The three adjacent bools convert silently into one another, so
    // check their order at every call site.
    TRocksDBWrapper(std::string path,
                    bool enableWal,
                    bool repairIfCorrupt,
                    bool useSharedBuffers,
                    size_t readCacheSize,
                    std::chrono::milliseconds lockTimeout);
    ~TRocksDBWrapper() override;

    // Column handles have a single owner, so the wrapper cannot be copied. Deleting the copies
    // also leaves it without move operations: share it by reference or pointer.
    TRocksDBWrapper(const TRocksDBWrapper&) = delete;
    TRocksDBWrapper& operator=(const TRocksDBWrapper&) = delete;

    void put(const std::string& key, const rocksdb::Slice& value, const std::string& columnName) override;
    void put(const std::string& key, const rocksdb::Slice& value) override;
    void delete_(const std::string& key, const std::string& columnName) override;
    void delete_(const std::string& key) override;
    void commit() override;
    bool get(const std::string& key, rocksdb::PinnableSlice& value, const std::string& columnName) override;
    bool get(const std::string& key, rocksdb::PinnableSlice& value) override;
    // Not part of IRocksDBWrapper, so it cannot be reached through the interface. The type of
    // value selects it: a std::string owns its bytes and stays valid after the database closes.
    bool get(const std::string& key, std::string& value, const std::string& columnName = "");
    void createColumn(const std::string& columnName) override;
    bool columnExists(const std::string& columnName) const override;
    void deleteAll() override;
    void deleteByPrefix(const std::string& prefix) override;
    void flush() override;
    std::vector<std::string> getAllColumns() override;
    RocksDBIterator seek(std::string_view prefix, const std::string& columnName) override;
    void batchPut(rocksdb::WriteBatch& batch,
                  const std::string& key,
                  const rocksdb::Slice& value,
                  const std::string& columnName) override;
    void batchDelete(rocksdb::WriteBatch& batch, const std::string& key, const std::string& columnName) override;
    void commitBatch(rocksdb::WriteBatch& batch) override;

private:
    // The returned pointer is borrowed: handles belong to ColumnFamilyRAII entries, so callers
    // must not destroy it or keep it after its entry is gone.
    rocksdb::ColumnFamilyHandle* getColumnFamilyBasedOnName(const std::string& columnName) const;
    rocksdb::WriteOptions writeOptions() const;
    void rebuildColumnsIndex();
    void repairDB(const rocksdb::Status& status);

    // Declared before the column handles so that it is destroyed after them. Each ColumnFamilyRAII
    // also shares ownership, so the database closes only once the last holder lets go.
    std::shared_ptr<T> m_db;
    std::vector<ColumnFamilyRAII> m_columnsInstances;
    // Column name to position in m_columnsInstances. Erasing an entry shifts the later ones (with
    // three entries, removing position 1 moves position 2 to 1), so the index must be rebuilt
    // afterwards.
    std::unordered_map<std::string, size_t> m_columnsIndex;
    bool m_enableWal;
    std::string m_path;
    std::shared_ptr<rocksdb::Cache> m_readCache;
    std::shared_ptr<rocksdb::WriteBufferManager> m_writeManager;
    std::string m_logTag;
};

using RocksDBWrapper = TRocksDBWrapper<rocksdb::DB>;
} // namespace Utils
