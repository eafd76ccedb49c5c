// Declares how the IOC database manager opens or creates one RocksDB database.
#pragma once
#include <optional>
#include <string>

#include <iockvdb/dbInstance.hpp>

namespace ioc::kvdb
{
// Opens the database at path with the small-footprint options of the IOC
// databases; create demands a new database. Answers the status text on failure.
std::optional<std::string> openRocksDb(const std::string& path, bool create, RocksDbPtr& out);
} // namespace ioc::kvdb
