// Benchmark of a compiled log pattern per event: a syslog line and a key-value line.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <hlp/apply.hpp>
#include <logpar/logpar.hpp>
#include <logpar/registerParsers.hpp>
#include <schemf/schema.hpp>

// Cost per event of a compiled pattern: parse the line and write the fields
// into a fresh event, on one thread (items per second = events per second per core).
namespace
{
constexpr const char* kSchema = R"({"fields": {
    "event.start": {"type": "date"},
    "log.syslog.priority": {"type": "long"},
    "host.hostname": {"type": "keyword"},
    "process.name": {"type": "keyword"},
    "process.pid": {"type": "long"},
    "message": {"type": "match_only_text"}
}})";

void runPattern(benchmark::State& state, const char* pattern, std::string_view line)
{
    auto schema = std::make_shared<schemf::Schema>();
    schema->load(json::Json(kSchema));
    hlp::logpar::Logpar logpar(json::Json(R"({"name": "overrides", "fields": {}})"), schema);
    hlp::logpar::registerParsers(logpar);
    const auto parser = logpar.build(pattern);

    for (auto _ : state)
    {
        json::Json event;
        if (hlp::parser::parseInto(parser, line, event, false))
        {
            state.SkipWithError("the line does not match the pattern");
            break;
        }
        benchmark::DoNotOptimize(event);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("events");
}

void syslogLine(benchmark::State& state)
{
    runPattern(state,
               R"(\<<log.syslog.priority>><event.start/%FT%TZ> <host.hostname> <process.name>[<process.pid>]: <message>)",
               "<86>2024-01-31T10:00:00Z web-01 sshd[4321]: Accepted publickey for admin from 10.0.0.7 port 52144 ssh2");
}

void keyValueLine(benchmark::State& state)
{
    runPattern(state,
               R"(<event.start/%FT%TZ> <host.hostname> <_fw/kv/=/ /"/\\>)",
               "2024-01-31T10:00:00Z fw-01 src=10.0.0.1 dst=10.0.0.2 spt=52144 dpt=443 proto=TCP act=allow "
               "rule=7 msg=\"connection accepted\"");
}
} // namespace

BENCHMARK(syslogLine);
BENCHMARK(keyValueLine);

BENCHMARK_MAIN();
