// Closes a RocksDB database after stopping its background work and flushing it,
// and deletes the directory of a retired instance.
#include <iockvdb/dbInstance.hpp>

#include <filesystem>
#include <system_error>

#include <rocksdb/convenience.h>
#include <rocksdb/db.h>

#include <base/logging.hpp>

namespace ioc::kvdb
{
// Background work is stopped and waited for before the database object is deleted, as its threads
// still use it. Being a noexcept deleter, this cannot report a failed flush or close, so both
// statuses are dropped explicitly.
void RocksDbCloser::operator()(rocksdb::DB* db) const noexcept
{
    if (db == nullptr)
    {
        return;
    }
    rocksdb::CancelAllBackgroundWork(db, true);
    rocksdb::FlushOptions flush;
    flush.wait = true;
    flush.allow_write_stall = true;
    db->Flush(flush, db->DefaultColumnFamily()).PermitUncheckedError();
    db->Close().PermitUncheckedError();
    delete db;
}

DbInstance::DbInstance(RocksDbPtr db, std::string path)
    : m_db(std::move(db))
    , m_path(std::move(path))
{
}

DbInstance::~DbInstance()
{
    // A destructor must not throw, so whatever fails in here ends in the empty handler below.
    try
    {
        if (m_db)
        {
            rocksdb::FlushOptions flush;
            flush.wait = true;
            flush.allow_write_stall = false;
            const auto status = m_db->Flush(flush, m_db->DefaultColumnFamily());
            if (!status.ok())
            {
                LOG_WARNING("Flush failed for '{}': {}.", m_path, status.ToString());
            }
        }
        // The database is closed before its directory is removed, since an open one still uses the
        // files in it.
        m_db.reset();

        if (m_markedForDeletion)
        {
            std::error_code ec;
            std::filesystem::remove_all(m_path, ec);
            if (ec)
            {
                LOG_WARNING("Failed to delete directory '{}': {}.", m_path, ec.message());
            }
            // The per-name directory goes with its last instance.
            const auto parent = std::filesystem::path(m_path).parent_path();
            if (!parent.empty())
            {
                // This remove takes only an empty directory: while another instance still lies
                // beside this one it fails, and the error code is ignored.
                std::filesystem::remove(parent, ec);
            }
        }
    }
    catch (...)
    {
    }
}
} // namespace ioc::kvdb
