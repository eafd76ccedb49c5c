// One call of a built filter term as the execution backend makes it: the
// term's operation on the shared event, built for a production route
// (tracing off, argument 0) and for a test session (tracing on, argument 1).
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <base/json.hpp>
#include <builder/allowedFields.hpp>
#include <defs/definitions.hpp>
#include <schemf/schema.hpp>

#include "builders/buildCtx.hpp"
#include "builders/helpers/registration.hpp"
#include "builders/operationTerm.hpp"

namespace
{
using namespace builder::builders;

// The registered cases depend on these values. Each filter must hold on this event, or its run
// ends with an error, so a change here has to be checked against the parameters at the end of the
// file.
constexpr const char* EVENT = R"({
    "event": {"code": "4625", "original": "An account failed to log on. Account Name: admin Source: 10.20.30.40"},
    "source": {"ip": "10.20.30.40", "port": 51344},
    "destination": {"ip": "192.168.7.21", "port": 445},
    "user": {"name": "admin"},
    "kelto": {"integration": {"category": "unclassified"}},
    "_bytes": 48213,
    "_tags": ["windows", "security", "logon", "failure"]
})";

// Takes the text as a plain string, so admin needs no JSON quotes. Use literal for a value that is
// not a string.
std::shared_ptr<Argument> text(const char* plain)
{
    return std::make_shared<Value>(std::string(plain));
}

// Parses its text as JSON, so 1024 becomes a number and not a string of digits.
std::shared_ptr<Argument> literal(const char* text)
{
    return std::make_shared<Value>(std::make_shared<const json::Json>(json::Json(text)));
}

// Builds the term through a context of its own, so two terms share no registry, schema or
// definitions. The context has to be filled before buildOperationTerm is called, since the term is
// made from it.
base::FormulaPtr buildTerm(const char* target, const char* helper, OpArgs args, bool trace)
{
    // Gives types to four fields of the event. The targets _bytes and _tags are not declared here.
    auto schema = std::make_shared<schemf::Schema>();
    schema->load(json::Json(R"({"name": "schema/engine-schema/0", "fields": {
        "source.ip": {"type": "ip"}, "destination.ip": {"type": "ip"}, "user.name": {"type": "keyword"},
        "event.original": {"type": "text"}}})"));
    auto registry = std::make_shared<builder::RegistryType>();
    registerFilterHelpers(*registry);
    // Tracing is fixed when the term is built, not when it is called, which is why each benchmark
    // argument builds its own term.
    auto ctx = std::make_shared<BuildCtx>(trace);
    ctx->setRegistry(registry);
    ctx->setValidator(schema);
    ctx->setAllowedFields(std::make_shared<builder::AllowedFields>());
    ctx->setDefinitions(defs::DefinitionsBuilder().build(json::Json("{}")));
    ctx->context().assetName = "decoder/bench/0";
    return buildOperationTerm(helper, Reference(target), args, ctx, HelperType::FILTER);
}

void BM_FilterTerm(benchmark::State& state, const char* target, const char* helper, OpArgs args)
{
    // Building stays outside the timed loop. The args are this call's own copy, so they can be
    // moved from.
    const auto term = buildTerm(target, helper, std::move(args), state.range(0) != 0);
    // This refers to the function inside the term, so term must stay alive as long as run is
    // called.
    const auto& run = term->getPtr<TransformTerm>()->getFn();
    auto event = std::make_shared<json::Json>(EVENT);
    for (auto _ : state)
    {
        // The event is passed without a move, so the same one serves each iteration.
        auto result = run(event);
        benchmark::DoNotOptimize(result);
        // A filter that fails may stop early and show a time that means little, so the run is
        // reported as an error. SkipWithError does not leave the loop by itself, hence the break.
        if (!result.success())
        {
            state.SkipWithError("the filter does not hold");
            break;
        }
    }
}
} // namespace

using builder::builders::OpArgs;

BENCHMARK_CAPTURE(BM_FilterTerm, exists, "user.name", "exists", OpArgs {})->Arg(0)->Arg(1);
// The parameter must be a JSON number: 48213 is greater than 1024, so the filter holds.
BENCHMARK_CAPTURE(BM_FilterTerm, number_gt, "_bytes", "number_gt", OpArgs {literal("1024")})->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(BM_FilterTerm, string_eq, "user.name", "string_eq", OpArgs {text("admin")})->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(
    BM_FilterTerm, regex_match, "event.original", "regex_match", OpArgs {text(R"(Source: \d+\.\d+\.\d+\.\d+)")})
    ->Arg(0)
    ->Arg(1);
// The address lies in the last of the three networks.
BENCHMARK_CAPTURE(BM_FilterTerm,
                  in_cidr_3,
                  "source.ip",
                  "in_cidr",
                  OpArgs {text("192.168.0.0/16"), text("172.16.0.0/12"), text("10.0.0.0/8")})
    ->Arg(0)
    ->Arg(1);
// Only the last parameter is in the array, at its end.
BENCHMARK_CAPTURE(BM_FilterTerm,
                  array_contains_any,
                  "_tags",
                  "array_contains_any",
                  OpArgs {text("linux"), text("audit"), text("failure")})
    ->Arg(0)
    ->Arg(1);

BENCHMARK_MAIN();
