// ColumnFamilyRAII: a column-family handle destroyed with its database kept open.
#include "rocksdb_utils/rocksDBColumnFamily.hpp"

#include <stdexcept>

#include "statusMessage.hpp"
#include "rocksdb_utils/rocksDBLog.hpp"

namespace Utils
{
// The deleter captures m_db, not the parameter db, which has already been moved from at that
// point. This relies on m_db being declared before m_deleter, since members are initialised in
// declaration order.
ColumnFamilyRAII::ColumnFamilyRAII(std::shared_ptr<rocksdb::DB> db, rocksdb::ColumnFamilyHandle* handle)
    : m_db(std::move(db))
    , m_deleter(
          [db = m_db](rocksdb::ColumnFamilyHandle* cf)
          {
              const auto status = db->DestroyColumnFamilyHandle(cf);
              if (!status.ok())
              {
                  throw std::runtime_error("Failed to free RocksDB column family: " + statusMessage(status));
              }
          })
    , m_handle(handle)
{
}

// The source is left with a null handle, which makes its own release() a no-op, so the handle is
// destroyed once.
ColumnFamilyRAII::ColumnFamilyRAII(ColumnFamilyRAII&& other) noexcept
    : m_db(std::move(other.m_db))
    , m_deleter(std::move(other.m_deleter))
    , m_handle(std::exchange(other.m_handle, nullptr))
{
}

ColumnFamilyRAII& ColumnFamilyRAII::operator=(ColumnFamilyRAII&& other) noexcept
{
    if (this != &other)
    {
        // Must run before the members are overwritten: the old handle needs the old deleter and
        // its database.
        release();
        m_db = std::move(other.m_db);
        m_deleter = std::move(other.m_deleter);
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

ColumnFamilyRAII::~ColumnFamilyRAII()
{
    release();
}

void ColumnFamilyRAII::release() noexcept
{
    if (m_handle == nullptr)
    {
        return;
    }
    try
    {
        // The handle is cleared before the deleter runs, so a deleter that throws cannot lead to a
        // second destroy of the same handle.
        m_deleter(std::exchange(m_handle, nullptr));
    }
    catch (const std::exception& e)
    {
        // A destructor must not throw; the handle is lost with the database at close.
        rocksDBLog(ROCKSDB_LOG_WARNING, "logger-helper(rocksdb)", __FILE__, __LINE__, __func__, "%s", e.what());
    }
}
} // namespace Utils
