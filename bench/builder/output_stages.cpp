// One event through the production outputs and the policy's pre-enrichment
// terms: the cost each adds per event on a route, without the services behind
// them (the writer and the connector accept at once).
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <fastmetrics/manager.hpp>

#include "builders/buildCtx.hpp"
#include "builders/enrichment/policyTerms.hpp"
#include "builders/stage/fileOutput.hpp"
#include "builders/stage/indexerOutput.hpp"
#include "outputDoubles.hpp"

namespace
{
using builder::builders::TransformTerm;

// The indexer case fills its index name from agent.name and host.os.type, so both fields must stay
// in the event.
const char* const EVENT = R"({"agent": {"name": "web-01", "id": "001"},
 "event": {"original": "Dec 19 10:00:00 web-01 sshd[42]: Accepted publickey for root from 10.0.0.1 port 50022"},
 "source": {"ip": "10.0.0.1", "port": 50022},
 "host": {"os": {"type": "linux"}}, "kelto": {"integration": {"category": "security", "name": "sshd"}}})";

// Hands out writers that report success for each message and write nothing to disk, so the time
// measured is that of the output term itself.
class AcceptingLogManager : public streamlog::ILogManager
{
    class Writer : public streamlog::WriterEvent
    {
    public:
        bool operator()(std::string&& message) override
        {
            // Marks the finished text as used, so the compiler cannot drop the work that produced
            // it.
            benchmark::DoNotOptimize(message.data());
            return true;
        }
        // A named rvalue reference is an lvalue, so the message has to be moved again to reach the
        // call operator.
        bool tryWrite(std::string&& message) override { return (*this)(std::move(message)); }
        // The callback writes straight into a string owned by the writer. Clearing it first keeps
        // the last message out of this one, while its memory can be used again.
        bool appendWritten(const std::function<void(std::string&)>& write) override
        {
            line.clear();
            write(line);
            benchmark::DoNotOptimize(line.data());
            return true;
        }

    private:
        std::string line;
    };

public:
    // Ignores the name, rotation and last argument, and returns a new writer for each call, so no
    // two callers share a line buffer.
    std::shared_ptr<streamlog::WriterEvent>
    ensureAndGetWriter(const std::string&, const streamlog::RotationConfig&, std::string_view) override
    {
        return std::make_shared<Writer>();
    }
};

// Builds a context with tracing off and the origin space set, which must happen before an output
// builder is given the context.
std::shared_ptr<builder::builders::BuildCtx> productionCtx()
{
    auto ctx = std::make_shared<builder::builders::BuildCtx>(false);
    ctx->context().originSpace = "prod";
    return ctx;
}

// Sends one event round and round through a term: it is moved in, and the payload of the result
// becomes the input of the next iteration. Whatever the term changes in the event is therefore
// still there the next time.
void runTerm(benchmark::State& state, const base::FormulaPtr& formula)
{
    const auto& fn = formula->getPtr<TransformTerm>()->getFn();
    auto event = std::make_shared<json::Json>(EVENT);
    for (auto _ : state)
    {
        auto result = fn(std::move(event));
        // Checked before the payload is taken back. The event was moved into the call, so after a
        // refusal there is none to go on with and the loop must end.
        if (!result.success())
        {
            state.SkipWithError("the output refused the event");
            break;
        }
        event = result.popPayload();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FileOutput(benchmark::State& state)
{
    // The configuration is a JSON string, so the quotes around alerts are part of the text that is
    // parsed.
    const auto file = builder::builders::fileOutputBuilder(
        json::Json(R"("alerts")"), productionCtx(), std::make_shared<AcceptingLogManager>(), {});
    runTerm(state, file);
}
BENCHMARK(BM_FileOutput);

void BM_IndexerOutput(benchmark::State& state)
{
    // Held here as well as by the output, because the count is read after the run. A new connector
    // for each run starts a new count.
    auto connector = std::make_shared<CountingConnector>();
    connector->keep = false;
    // With the event above, the two placeholders give kelto-events-v5-web-01-linux.
    const auto indexer = builder::builders::indexerOutputBuilder(
        json::Json(R"({"index": "kelto-events-v5-${agent.name}-${host.os.type}"})"), productionCtx(), connector);
    runTerm(state, indexer);
    state.counters["indexed"] = static_cast<double>(connector->count);
}
BENCHMARK(BM_IndexerOutput);

// Space stamp, discard filter and clean-up, as the policy runs them on every event.
void BM_PreEnrichment(benchmark::State& state)
{
    using namespace builder::builders::enrichment;
    const cm::store::dataType::Policy policy(
        "bench", true, "root", {}, {}, {}, {}, "prod", "", false, false, true);
    // Declared before the terms so that it is destroyed after them, as the discard filter works
    // with a counter taken from it.
    fastmetrics::Manager metrics;
    // The array order is the order in which the terms run. Each builder returns a pair, and its
    // first member is the formula.
    const base::FormulaPtr terms[] = {getSpaceEnrichment(policy, false).first,
                                      getDiscardedEventsFilter(policy, false, metrics.getCounter("discarded")).first,
                                      getCleanupDecoderVariables(true, false).first};
    auto event = std::make_shared<json::Json>(EVENT);
    for (auto _ : state)
    {
        for (const auto& term : terms)
        {
            // Each term receives the event by move and hands it on in its payload. It is not reset
            // between iterations, so from the second one on the terms see an event they have
            // already handled.
            auto result = term->getPtr<TransformTerm>()->getFn()(std::move(event));
            event = result.popPayload();
        }
    }
    // An item is one event through all three terms, not one term.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PreEnrichment);
} // namespace

BENCHMARK_MAIN();
