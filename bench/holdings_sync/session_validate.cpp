// One bulk session of 100 package documents: validation on the I/O thread,
// then staging into a connector that discards what it is given.
#include <benchmark/benchmark.h>

#include <metrics/manager.hpp>

#include <holdings_sync/sessionProcessor.hpp>
#include <holdings_sync/sessionValidation.hpp>

#include "discardingConnector.hpp"
#include "sessionBodies.hpp"

namespace
{
// Builds the body once for each benchmark run, before the timed loop. The documents have different
// ids, names and versions but nearly the same size.
std::string hundredDocuments()
{
    synctest::BodyPlan plan;
    // Drops the values a new plan may bring along, so the body has exactly the 100 documents that
    // the rate below counts.
    plan.values.clear();
    for (int i = 0; i < 100; ++i)
    {
        // For i = 7 this is pkg-7 with version 8, package lib7 and package version 1.2.7. Document
        // versions run from 1 to 100. The checksum is 40 characters long, the length of a SHA-1 in
        // hex.
        plan.values.push_back(synctest::Value {
            .id = "pkg-" + std::to_string(i),
            .version = static_cast<uint64_t>(i + 1),
            .data = R"({"package":{"name":"lib)" + std::to_string(i) +
                    R"(","version":"1.2.)" + std::to_string(i) +
                    R"(","architecture":"amd64","size":123456,"vendor":"Debian"},"checksum":{"hash":{"sha1":")" +
                    std::string(40, 'a') + R"("}}})"});
    }
    return synctest::buildBody(plan);
}

void validateOnly(benchmark::State& state)
{
    const auto body = hundredDocuments();
    // A view of the body and not a copy, so body must outlive it and stay unchanged.
    const std::span bytes(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    for (auto _ : state)
    {
        auto result = invsync::sync::validateFullSession(bytes, "007", "cluster-a");
        benchmark::DoNotOptimize(result);
    }
    // An item is a whole session, so the time per item covers all 100 documents.
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(validateOnly);

void validateAndStage(benchmark::State& state)
{
    const auto body = hundredDocuments();
    const std::span bytes(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    // Built once with the same cluster name that validation is given, so its setup is not timed.
    const invsync::sync::SessionProcessor processor("cluster-a", std::make_shared<kelto::metrics::Manager>(), 0);
    synctest::DiscardingConnector connector;
    for (auto _ : state)
    {
        // Validated anew in each iteration, as staging works on the result. The difference from
        // validateOnly is roughly the cost of staging.
        auto result = invsync::sync::validateFullSession(bytes, "007", "cluster-a");
        // If validation did not yield a session, std::get throws, so a rejected body cannot pass
        // for a fast run.
        auto answer = processor.stageBulk(std::get<invsync::sync::ValidatedSession>(result), connector);
        benchmark::DoNotOptimize(answer);
    }
    // Items are sessions; each carried 100 documents.
    state.SetItemsProcessed(state.iterations());
    // The library divides the total by the elapsed time. The 100 must match the number of
    // documents in the body.
    state.counters["documents/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * 100), benchmark::Counter::kIsRate);
}
BENCHMARK(validateAndStage);
} // namespace

BENCHMARK_MAIN();
