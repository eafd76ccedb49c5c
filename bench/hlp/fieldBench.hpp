// The loops that time one field parser on one field.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include <base/json.hpp>
#include <hlp/apply.hpp>
#include <hlp/params.hpp>
#include <hlp/parser.hpp>

namespace fieldbench
{
// Makes parser parameters that differ in target, end tokens and options. The name is the same for
// all of them, as the benchmarks are told apart by label.
inline hlp::Params field(std::string target,
                         std::vector<std::string> endTokens = {},
                         std::vector<std::string> options = {})
{
    return {"<field>", std::move(target), std::move(endTokens), std::move(options)};
}

// The syntax phase alone, run on every event.
inline void match(benchmark::State& state, const hlp::parser::Parser& parser, const std::string& input, const char* label)
{
    for (auto _ : state)
    {
        // The result is not applied to an event, so conversion and writing stay out of this time.
        auto result = parser(input);
        benchmark::DoNotOptimize(result);
    }
    state.SetLabel(label);
    // Counts the whole input, including the character after the field: "1048576 " counts as 8
    // bytes per iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

// Match plus conversion and write, run on matching events.
inline void matchAndWrite(benchmark::State& state,
                          const hlp::parser::Parser& parser,
                          const std::string& input,
                          const char* label)
{
    // One event serves all iterations, so after the first one the parser writes to a target that
    // already exists.
    json::Json event;
    for (auto _ : state)
    {
        auto error = hlp::parser::applyResult(parser(input), event, false);
        benchmark::DoNotOptimize(error);
    }
    state.SetLabel(label);
}

// Registers BM_Match and BM_MatchAndWrite for each kind: parserFor(kind) on fields[kind].
template<size_t N>
int registerFieldBenchmarks(hlp::parser::Parser (*parserFor)(int),
                            const char* const (&fields)[N],
                            const char* const (&labels)[N])
{
    // The benchmark argument is the index into both arrays. N is deduced from the two of them, so
    // arrays of different length do not compile, but parserFor has to be kept in step by hand.
    const auto kindOf = [](const benchmark::State& state) { return static_cast<size_t>(state.range(0)); };
    // The lambda copies the two arrays of pointers, so it does not depend on this call's
    // parameters later. DenseRange includes its upper end: five fields give the arguments 0 to 4.
    benchmark::RegisterBenchmark("BM_Match",
                                 [=](benchmark::State& state)
                                 {
                                     const auto kind = kindOf(state);
                                     // The parser and the input string are made before match
                                     // starts its loop, so neither is part of the time.
                                     match(state, parserFor(static_cast<int>(kind)), fields[kind], labels[kind]);
                                 })
        ->DenseRange(0, N - 1);
    benchmark::RegisterBenchmark("BM_MatchAndWrite",
                                 [=](benchmark::State& state)
                                 {
                                     const auto kind = kindOf(state);
                                     matchAndWrite(state, parserFor(static_cast<int>(kind)), fields[kind], labels[kind]);
                                 })
        ->DenseRange(0, N - 1);
    // A return value lets the call initialize a namespace-scope constant, which registers the
    // benchmarks before main runs.
    return static_cast<int>(N);
}
} // namespace fieldbench
