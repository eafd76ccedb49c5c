// ColumnFamilyRAII of rocksDBColumnFamily.cpp, the wrapper's column-family handles.
#pragma once

#include <functional>
#include <memory>

#include <rocksdb/db.h>

namespace Utils
{
// Owns one column-family handle and keeps its database open while the handle lives.
class ColumnFamilyRAII
{
public:
    ColumnFamilyRAII(std::shared_ptr<rocksdb::DB> db, rocksdb::ColumnFamilyHandle* handle);
    ColumnFamilyRAII(ColumnFamilyRAII&& other) noexcept;
    ColumnFamilyRAII& operator=(ColumnFamilyRAII&& other) noexcept;
    ColumnFamilyRAII(const ColumnFamilyRAII&) = delete;
    ColumnFamilyRAII& operator=(const ColumnFamilyRAII&) = delete;
    ~ColumnFamilyRAII();

    rocksdb::ColumnFamilyHandle* handle() const { return m_handle; }

private:
    void release() noexcept;

    std::shared_ptr<rocksdb::DB> m_db;
    std::function<void(rocksdb::ColumnFamilyHandle*)> m_deleter;
    rocksdb::ColumnFamilyHandle* m_handle;
};
} // namespace Utils
