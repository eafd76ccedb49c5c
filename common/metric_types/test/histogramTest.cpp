// Tests of AtomicHistogram: buckets and representatives, snapshots of known samples,
// and a disabled or reset histogram.
#include <gtest/gtest.h>

#include <vector>

#include <metric_types/atomicHistogram.hpp>

using kelto::metrics::AtomicHistogram;
using kelto::metrics::HistogramSnapshot;

namespace
{
// Feeds known samples to a histogram and compares the whole snapshot, so that bucket rounding,
// percentile ranks and clamping are checked together. observed builds a new histogram for each
// list, and expectSnapshot compares count, sum, min, max, p50, p90 and p99 in that order. The last
// test keeps one histogram through disabling and reset.
HistogramSnapshot observed(const std::vector<uint64_t>& values)
{
    AtomicHistogram histogram("h");
    for (auto v : values)
    {
        histogram.observe(v);
    }
    return histogram.snapshot();
}

void expectSnapshot(const HistogramSnapshot& s, const std::array<uint64_t, 7>& fields)
{
    EXPECT_EQ((std::array<uint64_t, 7> {s.count, s.sum, s.min, s.max, s.p50, s.p90, s.p99}), fields);
}
} // namespace

TEST(Histogram, BucketsAndRepresentatives)
{
    const std::vector<std::tuple<uint64_t, size_t, uint64_t>> cases {
        {0, 0, 0},         {1, 1, 1},          {2, 6, 2},           {3, 7, 3},
        {4, 8, 4},         {7, 11, 7},         {8, 12, 9},          {9, 12, 9},
        {16, 16, 18},      {19, 16, 18},       {1024, 40, 1152},    {1279, 40, 1152},
        {2147483648ULL, 124, 2415919104ULL},   {3758096384ULL, 127, 4026531840ULL},
        {uint64_t {1} << 40, 127, 4026531840ULL}, {~uint64_t {0}, 127, 4026531840ULL},
    };
    for (const auto& [value, bucket, representative] : cases)
    {
        EXPECT_EQ(AtomicHistogram::bucketOf(value), bucket) << value;
        EXPECT_EQ(AtomicHistogram::representative(bucket), representative) << value;
    }
}

TEST(Histogram, SnapshotsOfKnownSamples)
{
    std::vector<uint64_t> hundred;
    for (uint64_t v = 1; v <= 100; ++v)
    {
        hundred.push_back(v);
    }
    // The 51st sample lies in bucket 48 to 55, shown as 52, and the 91st in 80 to 95, shown as 88.
    // The 100th would be shown as 104 and is clamped to the maximum, 100.
    expectSnapshot(observed(hundred), {100, 5050, 1, 100, 52, 88, 100});
    expectSnapshot(observed({10, 20}), {2, 30, 10, 20, 20, 20, 20});
    expectSnapshot(observed({0}), {1, 0, 0, 0, 0, 0, 0});
    expectSnapshot(observed({}), {0, 0, 0, 0, 0, 0, 0});
    const uint64_t big = uint64_t {1} << 40;
    expectSnapshot(observed({big}), {1, big, big, big, big, big, big});
    // The median is the third sample, 3. The other ranks reach 1000, in bucket 896 to 1023, shown
    // as 960.
    expectSnapshot(observed({3, 3, 3, 1000}), {4, 1009, 3, 1000, 3, 960, 960});
}

TEST(Histogram, DisabledIgnoresAndResetEmpties)
{
    AtomicHistogram histogram("h");
    histogram.observe(5);
    histogram.disable();
    histogram.observe(7);
    // The 7 was dropped, but a snapshot still reads the 5 while disabled.
    EXPECT_EQ(histogram.snapshot().count, 1U);
    EXPECT_EQ(histogram.value(), 0.0);
    histogram.enable();
    EXPECT_EQ(histogram.value(), 1.0);
    histogram.reset();
    expectSnapshot(histogram.snapshot(), {0, 0, 0, 0, 0, 0, 0});
    histogram.observe(9);
    // A minimum of 9 shows that the reset also put the stored minimum back to its starting value.
    expectSnapshot(histogram.snapshot(), {1, 9, 9, 9, 9, 9, 9});
}
