// Address checks run for every legacy agent connection and key-table line.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include <shared/ip_op.h>

namespace
{
// Each pass starts from a zeroed struct and frees both strings, so memory does not grow with the
// iterations. Freeing is part of the measured time, and free accepts the null pointers of a struct
// left unfilled.
void BM_IsValidIP(benchmark::State& state, const char* text)
{
    for (auto _ : state)
    {
        tv_ip_t ip {};
        benchmark::DoNotOptimize(TV_IsValidIP(text, &ip));
        free(ip.ip);
        free(ip.network);
    }
}
BENCHMARK_CAPTURE(BM_IsValidIP, ipv4, "192.168.10.20");
BENCHMARK_CAPTURE(BM_IsValidIP, ipv4_netmask, "10.0.0.0/255.0.0.0");
BENCHMARK_CAPTURE(BM_IsValidIP, ipv6_prefix, "2001:db8::1/64");
BENCHMARK_CAPTURE(BM_IsValidIP, invalid, "agent-host.example");

void BM_IPMatches(benchmark::State& state, const char* network, const char* address)
{
    tv_ip_t ip {};
    // The network is parsed once, outside the loop, so only the match is timed.
    TV_IsValidIP(network, &ip);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(TV_IPMatches(address, &ip));
    }
    free(ip.ip);
    free(ip.network);
}
BENCHMARK_CAPTURE(BM_IPMatches, ipv4, "10.0.0.0/8", "10.1.2.3");
BENCHMARK_CAPTURE(BM_IPMatches, ipv6, "2001:db8::/32", "2001:db8:1::5");
} // namespace
BENCHMARK_MAIN();
