// The lock retry rules of rocksDBLockRetry.cpp, for opens of a store held elsewhere.
#pragma once

#include <chrono>
#include <functional>
#include <stdexcept>

#include <rocksdb/status.h>

namespace Utils
{
// The store stayed locked by another handle or process past the caller's timeout.
class RocksDBLockTimeout : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// base below 2 ms as is; otherwise a uniform whole number of ms in [base / 2, base].
std::chrono::milliseconds jitteredLockRetryDelay(std::chrono::milliseconds base);

// Whether a status says that the store's lock is held.
bool isLockHeld(const rocksdb::Status& status);

// Whether an open attempt with this status is worth repeating.
bool isRetryableOpenStatus(const rocksdb::Status& status);

using SleepFunction = std::function<void(std::chrono::milliseconds)>;

// Runs attempt until it succeeds, fails for good or the timeout has passed; returns the last status.
rocksdb::Status openRetryingWhileLocked(const std::function<rocksdb::Status()>& attempt,
                                        std::chrono::milliseconds timeout,
                                        const SleepFunction& sleep = {});
} // namespace Utils
