// The RocksDB log routing of rocksDBLog.cpp, set by the key store and its tool.
#pragma once

#include <cstdarg>
#include <functional>

namespace Utils
{
// Same shape as the module host's log callback, so a module can hand its own log function in.
using RocksDBLogFunction = std::function<void(
    int level, const char* tag, const char* file, int line, const char* function, const char* format, va_list args)>;

constexpr int ROCKSDB_LOG_WARNING = 2;

// Installs the process-wide destination of the access layer's log lines; empty drops them.
void setRocksDBLogFunction(RocksDBLogFunction function);

void rocksDBLog(int level, const char* tag, const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 6, 7)));
} // namespace Utils
