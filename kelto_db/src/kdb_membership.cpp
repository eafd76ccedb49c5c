// The membership generation: moves on every change of a group or of an agent's groups.
#include <kelto_db/kdb_global.h>

#include <atomic>
#include <ctime>

namespace
{
// A client compares it with a value it read before, perhaps from an earlier run of the
// daemon. It starts from the wall clock in nanoseconds: every move costs at least one SQLite
// statement, far longer than a nanosecond, so no run counts up to the start of the next
// (unless the clock is set back by more than that run lasted).
uint64_t startValue()
{
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
}

std::atomic<uint64_t> g_generation {startValue()};
} // namespace

uint64_t kdb_membership_generation(void)
{
    return g_generation.load();
}

void kdb_membership_moved(void)
{
    g_generation.fetch_add(1);
}
