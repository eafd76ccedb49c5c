// One controller running a policy-shaped graph: ten decoders (a root and nine
// children, each a check, a parse and a map), one post-filter and one output,
// with every asset traced or none.
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <base/expression.hpp>
#include <base/json.hpp>
#include <base/result.hpp>
#include <bk/rx/controllerMaker.hpp>

namespace
{
using Event = std::shared_ptr<json::Json>;
using Result = base::result::Result<Event>;
using Term = base::Term<base::TermFunction>;

constexpr int CHILDREN = 9;

// Pairs the formula with the names of its assets. The names are needed twice: when the controller
// is created and when the benchmark subscribes to each one.
struct Graph
{
    base::FormulaPtr root;
    std::unordered_set<std::string> assets;
};

// A term that succeeds when the field holds the value, with the texts the builder formats once.
base::FormulaPtr check(const std::string& path, const std::string& value, bool trace)
{
    const auto name = path + ": filter(" + value + ")";
    // The lambda runs long after check() has returned, so it holds copies of the path, value and
    // both texts. For /event/code and 42 the success text is "[/event/code: filter(42)] ->
    // Success".
    return Term::create(name,
                        [path, value, ok = "[" + name + "] -> Success", ko = "[" + name + "] -> Failure", trace](
                            Event event)
                        {
                            const auto held = event->getString(path);
                            // Testing held first makes an absent field a plain failure and avoids
                            // reading an empty result.
                            const bool holds = held && *held == value;
                            // The verdict is worked out before the event is moved into the result.
                            // Without tracing no text is passed, which spares copying the string
                            // for each event.
                            return trace ? Result(std::move(event), holds ? ok : ko, holds)
                                         : Result(std::move(event), holds);
                        });
}

base::FormulaPtr write(const std::string& path, const std::string& value, bool trace)
{
    const auto name = path + ": map(" + value + ")";
    return Term::create(name,
                        [path, value, ok = name + " -> Success", trace](Event event)
                        {
                            // The value comes first and the path second, the reverse of write()'s
                            // own parameters. The term then reports success whatever the event
                            // held before.
                            event->setString(value, path);
                            return trace ? Result(std::move(event), ok, true) : Result(std::move(event), true);
                        });
}

// The condition guards the stages: check() terms go on the left, and the write() terms that change
// the event on the right.
base::FormulaPtr asset(const std::string& name, base::FormulaPtr condition, std::vector<base::FormulaPtr> stages)
{
    return base::Implication::create(name, std::move(condition), base::And::create("stages", std::move(stages)));
}

Graph policyGraph(bool trace)
{
    Graph graph;
    std::vector<base::FormulaPtr> children;
    for (int i = 0; i < CHILDREN; ++i)
    {
        // One string serves as asset name, formula name and the dataset written to the event; the
        // first two have to agree for a subscription to find its asset.
        const auto name = "decoder/app" + std::to_string(i) + "/0";
        graph.assets.insert(name);
        children.push_back(asset(name,
                                 check("/process/name", "app" + std::to_string(i), trace),
                                 {write("/event/code", "42", trace), write("/event/dataset", name, trace)}));
    }
    graph.assets.insert("decoder/root/0");
    // The root writes app5 into /process/name, the field the children test, so of app0 to app8
    // only the check for app5 can hold. That child then writes code 42, which the post-filter
    // needs to let the event reach the output.
    const auto rootDecoder = base::Implication::create(
        "decoder/root/0/Node",
        asset("decoder/root/0", check("/kelto/protocol/queue", "1", trace), {write("/process/name", "app5", trace)}),
        base::Or::create("decoder/root/0/Children", std::move(children)));

    graph.assets.insert("filter/allow/0");
    graph.assets.insert("output/bench/0");
    auto output = Term::create("output/bench/0",
                               [](Event event)
                               {
                                   // Serialising stands for the work of an output, and
                                   // DoNotOptimize keeps the otherwise unused string from being
                                   // dropped.
                                   benchmark::DoNotOptimize(event->str());
                                   return Result(std::move(event), true);
                               });
    // Decoders come before the post-filter because its check reads a field they write. The two
    // enrichment nodes have no terms and only give the graph the shape of a policy.
    graph.root = base::And::create(
        "policy/bench/0",
        {base::Chain::create("Phase1_Decoders", {base::Or::create("DecodersTree/Input", {rootDecoder})}),
         base::And::create("preEnrichment", {}),
         base::Chain::create("enrichment", {}),
         base::Implication::create(
             "Phase3_PostFilters",
             base::Or::create("PostFiltersTree/Input",
                              {asset("filter/allow/0", check("/event/code", "42", trace), {})}),
             base::Broadcast::create("OutputsTree/Input", {output}))});
    return graph;
}

void BM_ControllerIngest(benchmark::State& state)
{
    const bool traced = state.range(0) != 0;
    // The same flag makes the terms carry texts and, below, adds the subscriptions, so the
    // untraced run pays for neither.
    const auto graph = policyGraph(traced);
    bk::rx::ControllerMaker maker;
    const auto controller = maker.create(graph.root, graph.assets, {});
    std::size_t traces = 0;
    if (traced)
    {
        // Covers 12 assets: nine children, the root, the filter and the output.
        for (const auto& name : graph.assets)
        {
            controller->subscribe(name, [&traces](const std::string&, bool) { ++traces; });
        }
    }

    auto event = std::make_shared<json::Json>(
        R"({"kelto":{"protocol":{"queue":"1","location":"loc"}},"event":{"original":"web01 app5: 10.0.0.1"}})");
    for (auto _ : state)
    {
        // The same event goes round again instead of a new one. From the second pass its fields
        // already exist, but the root rewrites app5 each time, so every pass takes the same
        // branch.
        event = controller->ingestGet(std::move(event));
        benchmark::DoNotOptimize(event);
    }
    state.SetItemsProcessed(state.iterations());
    // An average per event rather than a rate, and 0 in the untraced run, where nothing
    // subscribes.
    state.counters["traces/event"] = static_cast<double>(traces) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ControllerIngest)->Arg(0)->Arg(1)->ArgName("traced");
} // namespace

BENCHMARK_MAIN();
