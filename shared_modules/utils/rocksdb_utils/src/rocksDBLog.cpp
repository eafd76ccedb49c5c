// The RocksDB log function: set once by a module, called under a lock.
#include "rocksdb_utils/rocksDBLog.hpp"

#include <mutex>

namespace Utils
{
namespace
{
// Keeps one process-wide log callback and its mutex as function-local statics, so both exist from
// first use, even during static initialisation; setting and reading the callback both happen under
// that mutex.
std::mutex& logMutex()
{
    static std::mutex mutex;
    return mutex;
}

RocksDBLogFunction& logFunction()
{
    static RocksDBLogFunction function;
    return function;
}
} // namespace

void setRocksDBLogFunction(RocksDBLogFunction function)
{
    std::lock_guard lock(logMutex());
    logFunction() = std::move(function);
}

void rocksDBLog(int level, const char* tag, const char* file, int line, const char* function, const char* format, ...)
{
    RocksDBLogFunction copy;
    {
        std::lock_guard lock(logMutex());
        // The call below runs on this copy after the lock is released, so a callback may itself
        // set the function without deadlocking.
        copy = logFunction();
    }
    if (!copy)
    {
        return;
    }
    va_list args;
    va_start(args, format);
    copy(level, tag, file, line, function, format, args);
    va_end(args);
}
} // namespace Utils
