// The deletion bookkeeping under the purge lock, at a fill of reserved deletions up to
// the limit: reserving one more, the admission check and the "pending here" look-up.
// Each runs while a removal waits on the lock, so it should cost the same at any fill.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <tv_enroll/enrolld.h>
#include <tv_enroll/writer/purge_journal.h>

namespace
{
constexpr int kReservations = 2000;

void fill(int count)
{
    enrolld_hand_in_parts();
    purge_journal_discard();
    for (int i = 0; i < count; ++i)
    {
        purge_reserve_id(std::to_string(1000000 + i).c_str());
    }
}

// The fill grows by the measured reservations, at most 2,000 past the argument.
void BM_ReserveANewDeletion(benchmark::State& state)
{
    fill(static_cast<int>(state.range(0)));
    std::vector<std::string> ids;
    for (int i = 0; i < kReservations; ++i)
    {
        ids.push_back(std::to_string(3000000 + i));
    }
    size_t next = 0;
    for (auto _ : state)
    {
        purge_reserve_id(ids[next++ % ids.size()].c_str());
    }
    purge_journal_discard();
}
BENCHMARK(BM_ReserveANewDeletion)->Arg(0)->Arg(16384)->Arg(63535)->Iterations(kReservations);

void BM_AdmissionCheck(benchmark::State& state)
{
    fill(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(purge_backlog_full());
    }
    purge_journal_discard();
}
BENCHMARK(BM_AdmissionCheck)->Arg(0)->Arg(16384)->Arg(65535);

void BM_PendingLocallyLookup(benchmark::State& state)
{
    fill(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(purge_is_pending_locally("999"));
    }
    purge_journal_discard();
}
BENCHMARK(BM_PendingLocallyLookup)->Arg(0)->Arg(16384)->Arg(65535);
} // namespace

BENCHMARK_MAIN();
