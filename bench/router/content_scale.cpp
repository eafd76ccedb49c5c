// What an event costs as content grows, one worker's controller running a
// policy built by the asset builder: a root decoder that parses syslog lines
// into host, program, pid and message, then `synthetic` extra children of one
// check form, then the children that take sshd and systemd lines. The extra
// children match none of the lines: a literal check, string_eq, regex_match
// with a literal prefix or without one, number_gt on the pid; a check that
// holds on systemd lines followed by a parse that cannot ("failing_parses"),
// or by one whose literal start holds and which fails further on
// ("candidates"), so that every one of them is tried on those lines; or by
// one whose literal after its first capture shares its first bytes with the
// systemd line's and its siblings' ("shared_prefixes"). Compare the rate at
// 100, 300 and 1,000 with the rate at 0 of the same form.
#include <algorithm>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <benchmark/benchmark.h>

#include <base/json.hpp>
#include <builder/allowedFields.hpp>
#include <bk/rx/controllerMaker.hpp>
#include <defs/definitions.hpp>
#include <logpar/logpar.hpp>
#include <logpar/registerParsers.hpp>
#include <schemf/schema.hpp>

#include "builders/buildCtx.hpp"
#include "builders/helpers/registration.hpp"
#include "builders/stage/check.hpp"
#include "builders/stage/map.hpp"
#include "builders/stage/parse.hpp"
#include "policy/assetBuilder.hpp"

namespace
{
using Event = std::shared_ptr<json::Json>;

enum class Form
{
    LITERALS,
    STRING_EQ,
    REGEX_PREFIXES,
    REGEX_SETS,
    NUMBER_GT,
    FAILING_PARSES,
    CANDIDATES,
    SHARED_PREFIXES
};

constexpr const char* SCHEMA = R"({"name": "schema/engine-schema/0", "fields": {
    "event.original": {"type": "text"}, "event.kind": {"type": "keyword"}, "event.action": {"type": "keyword"},
    "message": {"type": "text"}, "host.name": {"type": "keyword"}, "process.name": {"type": "keyword"},
    "process.pid": {"type": "long"}, "source.ip": {"type": "ip"}, "source.port": {"type": "long"},
    "user.name": {"type": "keyword"}, "kelto.integration.category": {"type": "keyword"},
    "kelto.integration.name": {"type": "keyword"}, "kelto.integration.decoders": {"type": "keyword"}}})";

constexpr const char* ROOT = R"~({"name": "decoder/syslog/0",
    "check": "exists($event.original)",
    "parse|event.original": ["<host.name> <process.name>[<process.pid>]: <message>"]})~";

constexpr const char* SSHD = R"~({"name": "decoder/sshd/0", "parents": ["decoder/syslog/0"],
    "check": [{"process.name": "sshd"}],
    "parse|message": ["Accepted <event.action> for <user.name> from <source.ip> port <source.port> ssh2"]})~";

constexpr const char* SYSTEMD = R"~({"name": "decoder/systemd/0", "parents": ["decoder/syslog/0"],
    "check": [{"process.name": "systemd"}], "map": [{"event.kind": "event"}]})~";

const std::vector<std::string> LINES {
    "web01 sshd[812]: Accepted password for root from 10.0.0.1 port 22 ssh2",
    "web01 systemd[1]: Started Session 5 of user root.",
    "web01 CRON[2211]: (root) CMD (run-parts /etc/cron.hourly)",
    "web01 sshd[813]: Accepted publickey for deploy from 10.0.0.7 port 50122 ssh2",
};

std::string synthetic(Form form, int n)
{
    const auto number = std::to_string(n);
    const auto head = R"~({"name": "decoder/synth)~" + number + R"~(/0", "parents": ["decoder/syslog/0"], )~";
    switch (form)
    {
        case Form::LITERALS: return head + R"~("check": [{"process.name": "synth)~" + number + R"~("}]})~";
        case Form::STRING_EQ: return head + R"~("check": [{"process.name": "string_eq(synth)~" + number + R"~()"}]})~";
        case Form::REGEX_PREFIXES:
            return head + R"~("check": [{"process.name": "regex_match(^synth)~" + number + R"~()"}]})~";
        case Form::REGEX_SETS:
            return head + R"~("check": [{"process.name": "regex_match('(?i)^synth)~" + number + R"~(')"}]})~";
        case Form::NUMBER_GT:
            return head + R"~("check": [{"process.pid": "number_gt()~" + std::to_string(4000000 + n) + R"~()"}]})~";
        case Form::FAILING_PARSES:
            return head + R"~("check": [{"process.name": "systemd"}], "parse|message": ["Synth)~" + number
                   + R"~( <event.action>"]})~";
        case Form::CANDIDATES:
            return head + R"~("check": [{"process.name": "systemd"}], "parse|message": ["Started Session <event.action> of synth)~"
                   + number + R"~("]})~";
        case Form::SHARED_PREFIXES:
        {
            const auto padded = std::string(5 - std::min<std::size_t>(5, number.size()), '0') + number;
            return head + R"~("check": [{"process.name": "systemd"}], "parse|message": ["Started Session <event.action> of user root)~"
                   + padded + R"~("]})~";
        }
    }
    return {};
}

base::FormulaPtr policyOf(Form form, int count)
{
    auto schema = std::make_shared<schemf::Schema>();
    schema->load(json::Json(SCHEMA));
    auto logpar = std::make_shared<hlp::logpar::Logpar>(
        json::Json(R"({"name": "schema/kelto-logpar-overrides/0", "fields": {}})"), schema);
    hlp::logpar::registerParsers(*logpar);
    auto registry = std::make_shared<builder::RegistryType>();
    builder::builders::registerTransformationHelpers(*registry);
    builder::builders::registerFilterHelpers(*registry);
    using builder::builders::StageBuilder;
    registry->add<StageBuilder>("check", builder::builders::checkStageBuilder);
    registry->add<StageBuilder>("parse", builder::builders::getParseBuilder(logpar, 0));
    registry->add<StageBuilder>("map", builder::builders::mapStageBuilder);

    auto ctx = std::make_shared<builder::builders::BuildCtx>(false);
    ctx->setRegistry(registry);
    ctx->setValidator(schema);
    ctx->setAllowedFields(std::make_shared<builder::AllowedFields>());
    ctx->setDefinitions(defs::DefinitionsBuilder().build(json::Json("{}")));
    builder::policy::AssetBuilder assets(ctx, std::make_shared<defs::DefinitionsBuilder>());
    assets.getContext().integrationName = "bench";
    assets.getContext().integrationCategory = "other";
    const auto build = [&](const std::string& document) { return assets(json::Json(document.c_str())).expression; };

    std::vector<base::FormulaPtr> children;
    for (int n = 0; n < count; ++n)
    {
        children.push_back(build(synthetic(form, n)));
    }
    children.push_back(build(SSHD));
    children.push_back(build(SYSTEMD));
    return base::Implication::create(
        "decoder/syslog/0/Node", build(ROOT), base::Or::create("decoder/syslog/0/Children", children));
}

void BM_ContentScale(benchmark::State& state, Form form)
{
    const auto controller = bk::rx::ControllerMaker().create(policyOf(form, static_cast<int>(state.range(0))), {}, {});
    std::vector<std::string> events;
    for (const auto& line : LINES)
    {
        json::Json event;
        event.setString(line, "/event/original");
        events.push_back(event.str());
    }
    std::size_t next = 0;
    for (auto _ : state)
    {
        auto event = std::make_shared<json::Json>(events[next].c_str());
        next = (next + 1) % events.size();
        benchmark::DoNotOptimize(controller->ingestGet(std::move(event)));
    }
    state.SetItemsProcessed(state.iterations());
}

void axis(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgName("synthetic")->Arg(0)->Arg(100)->Arg(300)->Arg(1000);
}

BENCHMARK_CAPTURE(BM_ContentScale, literals, Form::LITERALS)->Apply(axis);
BENCHMARK_CAPTURE(BM_ContentScale, string_eq, Form::STRING_EQ)->Apply(axis);
BENCHMARK_CAPTURE(BM_ContentScale, regex_prefixes, Form::REGEX_PREFIXES)->Apply(axis);
BENCHMARK_CAPTURE(BM_ContentScale, regex_sets, Form::REGEX_SETS)->Apply(axis);
BENCHMARK_CAPTURE(BM_ContentScale, number_gt, Form::NUMBER_GT)->Apply(axis);
BENCHMARK_CAPTURE(BM_ContentScale, failing_parses, Form::FAILING_PARSES)->Apply(axis);
BENCHMARK_CAPTURE(BM_ContentScale, candidates, Form::CANDIDATES)->Apply(axis);
BENCHMARK_CAPTURE(BM_ContentScale, shared_prefixes, Form::SHARED_PREFIXES)->Apply(axis);
} // namespace

BENCHMARK_MAIN();
