// One open RocksDB database of the IOC store in its own directory, closed by its last holder
// and deleted then once retired.
#pragma once
#include <atomic>
#include <memory>
#include <string>

namespace rocksdb
{
class DB;
}

namespace ioc::kvdb
{
// Stops background work, flushes, closes and deletes the database.
struct RocksDbCloser
{
    void operator()(rocksdb::DB* db) const noexcept;
};
using RocksDbPtr = std::unique_ptr<rocksdb::DB, RocksDbCloser>;

// One open RocksDB database in its own directory. The last holder closes it;
// a retired instance also deletes its directory then.
class DbInstance
{
public:
    DbInstance(RocksDbPtr db, std::string path);
    ~DbInstance();

    DbInstance(const DbInstance&) = delete;
    DbInstance& operator=(const DbInstance&) = delete;

    rocksdb::DB* db() const noexcept { return m_db.get(); }
    const std::string& path() const noexcept { return m_path; }

    // Set once by the manager before the instance is queued for deletion; the
    // queue's mutex publishes it to the thread that destroys the instance.
    void markForDeletion() noexcept { m_markedForDeletion = true; }
    bool markedForDeletion() const noexcept { return m_markedForDeletion; }

    // Made empty by add and since given neither a value nor a hot swap: a
    // database that was gone and has been made again holds none of its data.
    bool createdEmpty() const noexcept { return m_createdEmpty.load(); }
    void setCreatedEmpty(bool value) noexcept { m_createdEmpty.store(value); }

private:
    RocksDbPtr m_db;
    std::string m_path;
    bool m_markedForDeletion {false};
    std::atomic<bool> m_createdEmpty {false};
};
} // namespace ioc::kvdb
