// The daemon's clock: every stamp the databases keep comes from here.
#include <kelto_db/kdb_db.h>

#include <atomic>

namespace
{
std::atomic<time_t (*)(void)> g_clock {kelto_clock_real()->now};
} // namespace

void TEST_kdb_set_clock(const kelto_clock_t* clock)
{
    g_clock.store(kelto_clock_or_real(clock).now);
}

int64_t kdb_now(void)
{
    return g_clock.load()();
}
