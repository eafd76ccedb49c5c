// The jittered delay between open attempts and the statuses that mean "try again".
#include "rocksdb_utils/rocksDBLockRetry.hpp"

#include <algorithm>
#include <random>
#include <thread>

namespace Utils
{
std::chrono::milliseconds jitteredLockRetryDelay(std::chrono::milliseconds base)
{
    // Halving 1 ms would give a lower bound of 0, so tiny delays are returned unchanged. A base of
    // 10 gives 5 to 10 ms, 250 gives 125 to 250.
    if (base < std::chrono::milliseconds(2))
    {
        return base;
    }
    // One generator per thread needs no lock, and seeding each separately keeps waiting threads
    // from drawing the same delays.
    thread_local std::minstd_rand generator {[]
                                             {
                                                 std::random_device device("default");
                                                 return device();
                                             }()};
    std::uniform_int_distribution<std::chrono::milliseconds::rep> distribution(base.count() / 2, base.count());
    return std::chrono::milliseconds(distribution(generator));
}

bool isLockHeld(const rocksdb::Status& status)
{
    if (status.IsBusy() || status.IsTryAgain())
    {
        return true;
    }
    if (!status.IsIOError())
    {
        return false;
    }
    // RocksDB reports a held lock file as a plain IOError, so only the message tells it from other
    // I/O failures. These texts must match the wording of the RocksDB library in use.
    const auto text = status.ToString();
    return text.find("While lock file") != std::string::npos ||
           text.find("lock hold by current process") != std::string::npos;
}

// A missing path is retried as well as a held lock; other I/O errors end the loop at once.
bool isRetryableOpenStatus(const rocksdb::Status& status)
{
    return isLockHeld(status) || ((status.IsNotFound() || status.IsIOError()) && status.IsPathNotFound());
}

rocksdb::Status openRetryingWhileLocked(const std::function<rocksdb::Status()>& attempt,
                                        std::chrono::milliseconds timeout,
                                        const SleepFunction& sleep)
{
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds ceiling(250);
    const auto deadline = Clock::now() + timeout;
    std::chrono::milliseconds base(10);

    // The first attempt runs before any deadline check, so a zero timeout still tries once.
    auto status = attempt();
    while (isRetryableOpenStatus(status))
    {
        const auto now = Clock::now();
        if (now >= deadline)
        {
            break;
        }
        // Rounded up, so a remaining 0.4 ms becomes a 1 ms pause instead of a zero one that would
        // spin. Capping the pause at the time left gives one last attempt around the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        const auto pause = std::min(jitteredLockRetryDelay(base), left);
        if (pause.count() > 0)
        {
            if (sleep)
            {
                sleep(pause);
            }
            else
            {
                // sleep_for resumes after a signal with the time left.
                std::this_thread::sleep_for(pause);
            }
        }
        // The base grows 10, 20, 40, 80, 160 and then stays at 250 ms.
        base = std::min(base * 2, ceiling);
        status = attempt();
    }
    // A timeout is returned as the last, still retryable status, not thrown.
    return status;
}
} // namespace Utils
