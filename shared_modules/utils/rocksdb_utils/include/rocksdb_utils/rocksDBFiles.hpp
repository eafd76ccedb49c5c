// The bounded info log and stale-file clean-up of rocksDBFiles.cpp, for every RocksDB
// open: the wrapper's and the engine's.
#pragma once

#include <string>

#include <rocksdb/options.h>

namespace Utils
{
// The files every RocksDB database of the project keeps, set on the options of each open
// before it: RocksDB's info lines go to one bounded log of our own, which a full disk cannot
// turn into an abort (RocksDB's own logger asserts on its next flush once a write failed).
void boundDatabaseFiles(rocksdb::DBOptions& options, const std::string& path);

// After an open, under the database's lock: the empty write-ahead logs earlier opens left
// (an open that writes nothing never makes them obsolete) and the info logs older RocksDB
// loggers rotated are removed. The newest write-ahead log is the open's own and stays.
void retireStaleDatabaseFiles(const std::string& path);
} // namespace Utils
