// What the log says while the disk refuses the database's writes: an error once a
// throttle interval with how many were refused, an info line when a write is kept again.
#include <kelto_db/kdb_db.h>

#include <atomic>
#include <cstdint>

#include <log_throttle/logThrottle.hpp>
#include <shared/debug_op.h>

namespace
{
// A new run of refusals is reported at once, not an interval after the last one.
struct RefusalThrottle : portald::common::ProcessLogThrottle
{
    using portald::common::LogThrottle::forget;
};

RefusalThrottle g_throttle;
std::atomic<bool> g_refusing {false};
std::atomic<uint64_t> g_refused {0};
} // namespace

void kdb_disk_refused(void)
{
    g_refusing = true;
    g_refused.fetch_add(1);
    if (const auto report = g_throttle.record(); report.report)
    {
        merror("The disk is full: %llu database write(s) refused %s.", static_cast<unsigned long long>(report.occurrences), report.windowText().c_str());
    }
}

void kdb_disk_kept(void)
{
    if (!g_refusing.exchange(false))
    {
        return;
    }
    minfo("Database writes are kept again, after %llu refused for a full disk.", static_cast<unsigned long long>(g_refused.exchange(0)));
    g_throttle.forget();
}
