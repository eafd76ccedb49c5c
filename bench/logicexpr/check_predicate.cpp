// Benchmark of a built check predicate per event: a single term and eight terms.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <logicexpr/logicexpr.hpp>

// Cost per event of a built check predicate: terms are single letters whose
// answer is one bit of the event.
namespace
{
using Event = std::shared_ptr<unsigned>;

parsec::Parser<char> letterParser()
{
    return [](std::string_view text, std::size_t pos) -> parsec::Result<char>
    {
        if (pos < text.size() && text[pos] >= 'a' && text[pos] <= 'z')
        {
            return parsec::makeSuccess(text[pos], pos + 1);
        }
        return parsec::makeError<char>("letter expected", pos);
    };
}

logicexpr::evaluator::Expression<Event>::FunctionType build(const std::string& expression)
{
    return logicexpr::buildDijstraEvaluator<Event, char>(
        expression,
        [](char& letter) -> logicexpr::evaluator::Expression<Event>::FunctionType
        {
            const unsigned bit = 1u << (letter - 'a');
            return [bit](const Event& event) { return (*event & bit) != 0; };
        },
        letterParser());
}

void evaluate(benchmark::State& state, const std::string& expression)
{
    const auto predicate = build(expression);
    auto event = std::make_shared<unsigned>(0);
    for (auto _ : state)
    {
        *event = static_cast<unsigned>(state.iterations());
        benchmark::DoNotOptimize(predicate(event));
    }
}

void singleTerm(benchmark::State& state)
{
    evaluate(state, "a");
}

void eightTerms(benchmark::State& state)
{
    evaluate(state, "a AND (b OR NOT c) AND (d OR e) AND NOT (f AND g) OR h");
}
} // namespace

BENCHMARK(singleTerm);
BENCHMARK(eightTerms);
BENCHMARK_MAIN();
