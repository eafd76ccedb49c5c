// The RocksDB wrapper: opens with lock retries, column families, puts, gets, deletes,
// batches committed at once, prefix walks and deletes.
#include "rocksdb_utils/rocksDBWrapper.hpp"

#include <filesystem>
#include <stdexcept>

#include <rocksdb/cache.h>
#include <rocksdb/write_buffer_manager.h>

#include "statusMessage.hpp"
#include "rocksdb_utils/rocksDBFiles.hpp"
#include "rocksdb_utils/rocksDBLog.hpp"
#include "rocksdb_utils/rocksDBOptions.hpp"

namespace Utils
{
namespace
{
// Opens a RocksDB store with the column families it finds on disk and offers keyed reads and
// writes, batches and prefix operations on them. The open handles sit in a vector, and an index
// maps a family name to its position there, so code that moves or removes handles must rebuild the
// index before the next lookup. Keyed reads and writes pass through that lookup, where an empty
// name means the default family, and turn a failed RocksDB status into an exception. Batches
// collect changes first and reach the database through commitBatch.
constexpr size_t OWN_WRITE_BUFFER_BUDGET = 128 * 1024 * 1024;
constexpr const char* LOG_TAG = "logger-helper(rocksdb)";

void checkKey(const std::string& key)
{
    if (key.empty())
    {
        throw std::invalid_argument("Key is empty");
    }
}

void checkColumnName(const std::string& columnName)
{
    if (columnName.empty())
    {
        throw std::invalid_argument("Column name is empty");
    }
}

// A missing key is an ordinary outcome and gives false; other failures throw, so callers of get
// can't mistake an I/O error for an absent key.
bool foundOrThrow(const rocksdb::Status& status)
{
    if (status.IsNotFound())
    {
        return false;
    }
    if (!status.ok())
    {
        throw std::runtime_error("Error getting data: " + status.ToString());
    }
    return true;
}

// Smallest key above every key that starts with prefix; empty when there is none.
std::string prefixSuccessor(std::string prefix)
{
    // A trailing 0xFF byte has no larger value, so it is dropped and the byte before it is raised:
    // "ab" gives "ac", "a\xFF" gives "b", and a lone 0xFF gives the empty string.
    while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF)
    {
        prefix.pop_back();
    }
    if (!prefix.empty())
    {
        prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
    }
    return prefix;
}
} // namespace

// Picks the cache and write buffer manager, opens the store with retries while it is locked, and
// repairs it once if that is allowed and the error is corruption. It throws when the store can't
// be opened, so a constructed object has an open database and a filled index.
template<typename T>
TRocksDBWrapper<T>::TRocksDBWrapper(std::string path,
                                    bool enableWal,
                                    bool repairIfCorrupt,
                                    bool useSharedBuffers,
                                    size_t readCacheSize,
                                    std::chrono::milliseconds lockTimeout)
    : m_enableWal(enableWal)
    , m_path(std::move(path))
    , m_logTag(LOG_TAG)
{
    if (useSharedBuffers)
    {
        auto& shared = RocksDBSharedBuffers::getInstance();
        m_readCache = shared.getReadCache();
        m_writeManager = shared.getWriteBufferManager();
    }
    else
    {
        m_readCache = rocksdb::NewLRUCache(readCacheSize, -1, false, 0.5);
        m_writeManager = std::make_shared<rocksdb::WriteBufferManager>(OWN_WRITE_BUFFER_BUDGET, nullptr, false);
    }
    if (!m_writeManager)
    {
        throw std::runtime_error("Write buffer manager is not initialized");
    }

    std::filesystem::create_directories(m_path);

    rocksdb::Options options;
    options.create_if_missing = true;
    options.info_log_level = rocksdb::InfoLogLevel::INFO_LEVEL;
    options.max_open_files = 256;
    options.recycle_log_file_num = 10;
    options.write_buffer_manager = m_writeManager;
    boundDatabaseFiles(options, m_path);
    const auto columnOptions = RocksDBOptions::buildColumnFamilyOptions(m_readCache);
    // Assigning through the base class replaces just the column-family half of the options; the
    // database settings made above stay.
    static_cast<rocksdb::ColumnFamilyOptions&>(options) = columnOptions;

    std::vector<rocksdb::ColumnFamilyDescriptor> descriptors;
    std::vector<rocksdb::ColumnFamilyHandle*> handles;
    T* rawDb = nullptr;
    const auto attempt = [&]() -> rocksdb::Status
    {
        // The lambda may run several times, so the results of an earlier try are cleared;
        // otherwise families would be listed twice.
        descriptors.clear();
        handles.clear();
        // RocksDB refuses to open a store for writing unless each existing family is named. A
        // CURRENT file marks an existing store whose families can be listed; a new store has none,
        // so it starts with the default family.
        if (std::filesystem::exists(std::filesystem::path(m_path) / "CURRENT"))
        {
            std::vector<std::string> names;
            const auto listed = T::ListColumnFamilies(options, m_path, &names);
            if (!listed.ok())
            {
                return listed;
            }
            for (const auto& name : names)
            {
                descriptors.emplace_back(name, columnOptions);
            }
        }
        else
        {
            descriptors.emplace_back(rocksdb::kDefaultColumnFamilyName, columnOptions);
        }
        return T::Open(options, m_path, descriptors, &handles, &rawDb);
    };

    auto status = openRetryingWhileLocked(attempt, lockTimeout);
    if (!status.ok())
    {
        // A held lock is reported before repair is considered, so a store that is merely in use
        // elsewhere doesn't go to RepairDB.
        if (isLockHeld(status))
        {
            throw RocksDBLockTimeout("Failed to open RocksDB database '" + m_path +
                                     "': it is locked by another handle or process and was still locked after " +
                                     std::to_string(lockTimeout.count()) + " ms. Reason: " + status.ToString());
        }
        if (!repairIfCorrupt)
        {
            throw std::runtime_error("Failed to open RocksDB, '" + m_path + "' won't be repaired: " + status.ToString());
        }
        repairDB(status);
        status = openRetryingWhileLocked(attempt, lockTimeout);
        if (!status.ok())
        {
            throw std::runtime_error("Failed to open RocksDB database '" + m_path +
                                     "' after repair. Reason: " + status.ToString());
        }
    }

    m_db.reset(rawDb);
    retireStaleDatabaseFiles(m_path);
    m_columnsInstances.reserve(handles.size());
    for (auto* handle : handles)
    {
        m_columnsInstances.emplace_back(m_db, handle);
    }
    rebuildColumnsIndex();
}

template<typename T>
TRocksDBWrapper<T>::~TRocksDBWrapper() = default;

// Repairs on corruption only: for another error it throws with the status code and leaves the
// files alone. A repair can lose data, which is why the constructor comes here only if
// repairIfCorrupt is set.
template<typename T>
void TRocksDBWrapper<T>::repairDB(const rocksdb::Status& status)
{
    if (!status.IsCorruption())
    {
        throw std::runtime_error("Failed to open RocksDB database '" + m_path +
                                 "', repair not tried because the error wasn't corruption. Code: " +
                                 std::to_string(static_cast<int>(status.code())) + " Reason: " + status.ToString());
    }
    const auto repaired = rocksdb::RepairDB(m_path, rocksdb::Options(rocksdb::DBOptions(), rocksdb::ColumnFamilyOptions()));
    if (!repaired.ok())
    {
        throw std::runtime_error("Failed to repair RocksDB database '" + m_path + "'. Reason: " + repaired.ToString());
    }
    rocksDBLog(ROCKSDB_LOG_WARNING,
               m_logTag.c_str(),
               __FILE__,
               __LINE__,
               "repairDB",
               "Database '%s' was repaired because it was corrupt.",
               m_path.c_str());
}

// Maps each family name to its place in m_columnsInstances. The stored positions go stale when
// instances are moved or removed, so run this after such a change and before the next lookup by
// name.
template<typename T>
void TRocksDBWrapper<T>::rebuildColumnsIndex()
{
    m_columnsIndex.clear();
    m_columnsIndex.reserve(m_columnsInstances.size());
    for (size_t position = 0; position < m_columnsInstances.size(); ++position)
    {
        m_columnsIndex.emplace(m_columnsInstances[position].handle()->GetName(), position);
    }
}

// Finds the open handle through the index; an unknown name throws instead of creating the family.
// Don't keep the pointer across deleteAll, which drops families and recreates them under new
// handles.
template<typename T>
rocksdb::ColumnFamilyHandle* TRocksDBWrapper<T>::getColumnFamilyBasedOnName(const std::string& columnName) const
{
    const auto& name = columnName.empty() ? rocksdb::kDefaultColumnFamilyName : columnName;
    const auto found = m_columnsIndex.find(name);
    if (found == m_columnsIndex.end())
    {
        throw std::runtime_error("Couldn't find column family: '" + columnName + "'");
    }
    return m_columnsInstances[found->second].handle();
}

// With the log disabled, a write lives only in the memtable until a flush, so a crash before that
// loses it.
template<typename T>
rocksdb::WriteOptions TRocksDBWrapper<T>::writeOptions() const
{
    rocksdb::WriteOptions options;
    options.disableWAL = !m_enableWal;
    return options;
}

template<typename T>
void TRocksDBWrapper<T>::put(const std::string& key, const rocksdb::Slice& value, const std::string& columnName)
{
    checkKey(key);
    const auto status = m_db->Put(writeOptions(), getColumnFamilyBasedOnName(columnName), key, value);
    if (!status.ok())
    {
        throw std::runtime_error("Error putting data: " + status.ToString());
    }
}

template<typename T>
void TRocksDBWrapper<T>::put(const std::string& key, const rocksdb::Slice& value)
{
    put(key, value, std::string());
}

template<typename T>
void TRocksDBWrapper<T>::delete_(const std::string& key, const std::string& columnName)
{
    checkKey(key);
    const auto status = m_db->Delete(writeOptions(), getColumnFamilyBasedOnName(columnName), key);
    if (!status.ok())
    {
        throw std::runtime_error("Error deleting data: " + status.ToString());
    }
}

template<typename T>
void TRocksDBWrapper<T>::delete_(const std::string& key)
{
    delete_(key, std::string());
}

template<typename T>
void TRocksDBWrapper<T>::commit()
{
    throw std::runtime_error("Not implemented");
}

// A PinnableSlice can pin the block that holds the value instead of copying it, so the caller must
// release it before the database closes.
template<typename T>
bool TRocksDBWrapper<T>::get(const std::string& key, rocksdb::PinnableSlice& value, const std::string& columnName)
{
    checkKey(key);
    return foundOrThrow(m_db->Get(rocksdb::ReadOptions(), getColumnFamilyBasedOnName(columnName), key, &value));
}

template<typename T>
bool TRocksDBWrapper<T>::get(const std::string& key, rocksdb::PinnableSlice& value)
{
    return get(key, value, std::string());
}

template<typename T>
bool TRocksDBWrapper<T>::get(const std::string& key, std::string& value, const std::string& columnName)
{
    checkKey(key);
    return foundOrThrow(m_db->Get(rocksdb::ReadOptions(), getColumnFamilyBasedOnName(columnName), key, &value));
}

// Fails if RocksDB already has the family, and then neither vector nor index is touched. The new
// instance goes last, so its position is the size minus one: with only the default family open,
// the new one gets 1.
template<typename T>
void TRocksDBWrapper<T>::createColumn(const std::string& columnName)
{
    checkColumnName(columnName);
    rocksdb::ColumnFamilyHandle* handle = nullptr;
    const auto status =
        m_db->CreateColumnFamily(RocksDBOptions::buildColumnFamilyOptions(m_readCache), columnName, &handle);
    if (!status.ok())
    {
        throw std::runtime_error("Couldn't create column family: " + statusMessage(status));
    }
    m_columnsInstances.emplace_back(m_db, handle);
    m_columnsIndex.emplace(columnName, m_columnsInstances.size() - 1);
}

// Answers from the index of open families without reading the disk. Unlike in get and put, an
// empty name isn't the default family here but an error.
template<typename T>
bool TRocksDBWrapper<T>::columnExists(const std::string& columnName) const
{
    checkColumnName(columnName);
    return m_columnsIndex.contains(columnName);
}

// Reads the names from the store's files and not from the index, so it can fail with an I/O error.
template<typename T>
std::vector<std::string> TRocksDBWrapper<T>::getAllColumns()
{
    std::vector<std::string> names;
    const auto status = T::ListColumnFamilies(rocksdb::DBOptions(), m_path, &names);
    if (!status.ok())
    {
        throw std::runtime_error("Failed to list columns: " + statusMessage(status));
    }
    return names;
}

// Writes memtables to table files one family at a time and stops at the first error, so earlier
// families may already be flushed when it throws.
template<typename T>
void TRocksDBWrapper<T>::flush()
{
    for (const auto& column : m_columnsInstances)
    {
        const auto status = m_db->Flush(rocksdb::FlushOptions(), column.handle());
        if (!status.ok())
        {
            throw std::runtime_error("Failed to flush transaction: " + statusMessage(status));
        }
    }
}

// Works on the default family only. The range delete runs from prefix up to but not including
// upper, so "ab" removes the keys from "ab" to just below "ac": "ab\xFF" goes and "ac" stays.
template<typename T>
void TRocksDBWrapper<T>::deleteByPrefix(const std::string& prefix)
{
    auto* column = getColumnFamilyBasedOnName(std::string());
    rocksdb::Status status;
    const auto upper = prefixSuccessor(prefix);
    if (!upper.empty())
    {
        status = m_db->DeleteRange(rocksdb::WriteOptions(), column, prefix, upper);
    }
    else
    {
        // No key bounds the prefix from above (empty or all 0xFF): delete what iteration finds.
        rocksdb::WriteBatch batch;
        std::unique_ptr<rocksdb::Iterator> it(m_db->NewIterator(rocksdb::ReadOptions(), column));
        for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix); it->Next())
        {
            batch.Delete(column, it->key());
        }
        // An iterator that hits an error also becomes invalid, which looks like the end of the
        // walk; its status is checked so that a partial batch isn't written.
        status = it->status();
        if (status.ok())
        {
            status = m_db->Write(rocksdb::WriteOptions(), &batch);
        }
    }
    if (!status.ok())
    {
        throw std::runtime_error("Error deleting data: " + status.ToString());
    }
}

// Empties the default family key by key, because RocksDB doesn't allow it to be dropped; the
// others are dropped whole and created again by name.
template<typename T>
void TRocksDBWrapper<T>::deleteAll()
{
    std::vector<std::string> dropped;
    size_t position = 0;
    while (position < m_columnsInstances.size())
    {
        auto* handle = m_columnsInstances[position].handle();
        const auto name = handle->GetName();
        if (name != rocksdb::kDefaultColumnFamilyName)
        {
            const auto status = m_db->DropColumnFamily(handle);
            if (!status.ok())
            {
                throw std::runtime_error("Error deleting data: " + status.ToString());
            }
            dropped.push_back(name);
            // The last instance fills the gap, and position isn't advanced, so that instance is
            // examined next. With default, first and second, dropping first at position 1 moves
            // second there, and the next pass drops it. The test avoids moving the last element
            // onto itself.
            if (position != m_columnsInstances.size() - 1)
            {
                m_columnsInstances[position] = std::move(m_columnsInstances.back());
            }
            m_columnsInstances.pop_back();
            continue;
        }

        rocksdb::WriteBatch batch;
        std::unique_ptr<rocksdb::Iterator> it(m_db->NewIterator(rocksdb::ReadOptions(), handle));
        for (it->SeekToFirst(); it->Valid(); it->Next())
        {
            batch.Delete(handle, it->key());
        }
        const auto status = m_db->Write(rocksdb::WriteOptions(), &batch);
        if (!status.ok())
        {
            throw std::runtime_error("Error deleting data: " + status.ToString());
        }
        ++position;
    }

    // createColumn uses emplace, which would keep an old entry of the same name with its stale
    // position, so the index is first rebuilt without the dropped names.
    rebuildColumnsIndex();
    for (const auto& name : dropped)
    {
        createColumn(name);
    }
}

// The iterator shows the store as it was when the iterator was created; later writes don't appear
// in the walk.
template<typename T>
RocksDBIterator TRocksDBWrapper<T>::seek(std::string_view prefix, const std::string& columnName)
{
    std::shared_ptr<rocksdb::Iterator> iterator(
        m_db->NewIterator(rocksdb::ReadOptions(), getColumnFamilyBasedOnName(columnName)));
    return {std::move(iterator), prefix};
}

// Only records the change in the caller's batch. The family is resolved now, so an unknown column
// throws here and not at commit.
template<typename T>
void TRocksDBWrapper<T>::batchPut(rocksdb::WriteBatch& batch,
                                  const std::string& key,
                                  const rocksdb::Slice& value,
                                  const std::string& columnName)
{
    checkKey(key);
    const auto status = batch.Put(getColumnFamilyBasedOnName(columnName), key, value);
    if (!status.ok())
    {
        throw std::runtime_error("Error putting data: " + status.ToString());
    }
}

template<typename T>
void TRocksDBWrapper<T>::batchDelete(rocksdb::WriteBatch& batch, const std::string& key, const std::string& columnName)
{
    checkKey(key);
    const auto status = batch.Delete(getColumnFamilyBasedOnName(columnName), key);
    if (!status.ok())
    {
        throw std::runtime_error("Error deleting data: " + status.ToString());
    }
}

// RocksDB applies the batch atomically, across column families too. The batch isn't cleared here,
// so a caller who reuses it must clear it, or the old changes are applied again.
template<typename T>
void TRocksDBWrapper<T>::commitBatch(rocksdb::WriteBatch& batch)
{
    const auto status = m_db->Write(writeOptions(), &batch);
    if (!status.ok())
    {
        throw std::runtime_error("Error committing batch: " + status.ToString());
    }
}

// The member templates are defined in this source file, so other translation units rely on the
// instantiation made here to link.
template class TRocksDBWrapper<rocksdb::DB>;
} // namespace Utils
