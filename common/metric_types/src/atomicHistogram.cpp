// AtomicHistogram: the bucket of a value, each bucket's representative and the snapshots.
#include <metric_types/atomicHistogram.hpp>

#include <algorithm>
#include <bit>

namespace kelto::metrics
{

// Sorts samples into buckets whose width grows with the value, and estimates percentiles from the
// bucket counts. observe updates the bucket, count, sum, max and min one after the other without a
// lock, so a snapshot taken meanwhile may see only some of them. snapshot turns the bucket that
// holds a percentile's rank back into a value through representative, which must therefore match
// bucketOf.
size_t AtomicHistogram::bucketOf(uint64_t v)
{
    // The position of the top bit. Setting the lowest bit gives 0 the same position as 1;
    // otherwise it would be -1.
    const auto m = static_cast<size_t>(std::bit_width(v | 1U) - 1);
    // The two bits below the top one: 9 is binary 1001, so m is 3, s is 0 and the bucket is 12.
    const auto s = static_cast<size_t>(m <= 1 ? (v & 3U) : ((v >> (m - 2)) & 3U));
    return std::min<size_t>(4 * m + s, BUCKETS - 1);
}

uint64_t AtomicHistogram::representative(size_t bucket)
{
    if (bucket < 8)
    {
        // Buckets 2 to 5 never receive a value.
        constexpr uint64_t small[8] = {0, 1, 0, 0, 0, 0, 2, 3};
        return small[bucket];
    }
    // The middle of the bucket: bucket 40 starts at 4 * 256 = 1024 and gives 1152. Smaller buckets
    // would make the shift negative, hence the table.
    const uint64_t width = uint64_t {1} << (bucket / 4 - 2);
    const uint64_t low = (4 + bucket % 4) * width;
    return low + width / 2;
}

void AtomicHistogram::observe(uint64_t v)
{
    if (!isEnabled())
    {
        return;
    }
    m_buckets[bucketOf(v)].fetch_add(1, std::memory_order_relaxed);
    m_count.fetch_add(1, std::memory_order_relaxed);
    m_sum.fetch_add(v, std::memory_order_relaxed);

    auto seen = m_max.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends once another thread has stored a larger
    // value.
    while (seen < v && !m_max.compare_exchange_weak(seen, v, std::memory_order_relaxed))
    {
    }
    seen = m_min.load(std::memory_order_relaxed);
    while (v < seen && !m_min.compare_exchange_weak(seen, v, std::memory_order_relaxed))
    {
    }
}

HistogramSnapshot AtomicHistogram::snapshot() const
{
    // One copy serves all three percentiles, so their ranks and total agree.
    std::array<uint64_t, BUCKETS> counts {};
    uint64_t total = 0;
    for (size_t i = 0; i < BUCKETS; ++i)
    {
        counts[i] = m_buckets[i].load(std::memory_order_relaxed);
        total += counts[i];
    }

    HistogramSnapshot snap;
    snap.count = m_count.load(std::memory_order_relaxed);
    snap.sum = m_sum.load(std::memory_order_relaxed);
    if (total == 0)
    {
        return snap;
    }
    snap.min = m_min.load(std::memory_order_relaxed);
    snap.max = m_max.load(std::memory_order_relaxed);

    auto percentile = [&](double q)
    {
        // The 1-based rank, one past the rounded-down share but at most total: the median of 100
        // samples is the 51st, of 2 the 2nd.
        auto target = static_cast<uint64_t>(q * static_cast<double>(total));
        if (target < total)
        {
            ++target;
        }
        uint64_t running = 0;
        for (size_t i = 0; i < BUCKETS; ++i)
        {
            running += counts[i];
            if (running >= target)
            {
                return representative(i);
            }
        }
        return representative(BUCKETS - 1);
    };
    snap.p50 = percentile(0.5);
    snap.p90 = percentile(0.9);
    snap.p99 = percentile(0.99);

    // While observations are in flight max may still be below min; then nothing is clamped.
    if (snap.max >= snap.min)
    {
        // A lone sample of 2^40 falls in the last bucket, whose representative is far lower;
        // clamping restores the sample.
        for (auto* p : {&snap.p50, &snap.p90, &snap.p99})
        {
            *p = std::clamp(*p, snap.min, snap.max);
        }
    }
    return snap;
}

void AtomicHistogram::reset()
{
    for (auto& bucket : m_buckets)
    {
        bucket.store(0, std::memory_order_relaxed);
    }
    m_count.store(0, std::memory_order_relaxed);
    m_sum.store(0, std::memory_order_relaxed);
    m_min.store(std::numeric_limits<uint64_t>::max(), std::memory_order_relaxed);
    m_max.store(0, std::memory_order_relaxed);
}

} // namespace kelto::metrics
