// Field parsers on realistic fields: the syntax phase alone (run on every
// event) and match plus conversion and write (run on matching events).
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include <base/json.hpp>
#include <hlp/apply.hpp>
#include <hlp/combinator.hpp>
#include <hlp/parsers/eof.hpp>
#include <hlp/parsers/ip.hpp>
#include <hlp/parsers/literal.hpp>
#include <hlp/parsers/numeric.hpp>
#include <hlp/parsers/quoted.hpp>
#include <hlp/parsers/text.hpp>

#include "fieldBench.hpp"

namespace
{
using fieldbench::field;

// The number is also the index into FIELDS and LABELS, so a new kind needs a new entry at the same
// place in all three.
hlp::parser::Parser parserFor(int kind)
{
    switch (kind)
    {
        case 0: return hlp::parsers::getNumericParser<std::int64_t>(field("/bytes"));
        case 1: return hlp::parsers::getNumericParser<double>(field("/duration"));
        // IPv4 and IPv6 share one parser and differ only in their input text.
        case 2:
        case 3: return hlp::parsers::getIPParser(field("/source/ip"));
        // The last kind shares its branch with default, so each path returns a parser.
        case 4:
        default: return hlp::parsers::getQuotedParser(field("/user_agent"));
    }
}

// Each field ends with a space, so a parser has to find the end of its value before the end of the
// input. The quoted one also holds escaped quotes, which must not be taken for the closing quote.
const char* const FIELDS[] = {
    "1048576 ",
    "0.004275 ",
    "192.168.10.254 ",
    "2001:db8:85a3::8a2e:370:7334 ",
    R"("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) \"Chrome\"/120.0" )",
};
const char* const LABELS[] = {"long", "double", "ipv4", "ipv6", "quoted"};

// Nothing reads the constant. It is there so that its initializer registers the benchmarks before
// main.
[[maybe_unused]] const int FIELD_BENCHMARKS = fieldbench::registerFieldBenchmarks(parserFor, FIELDS, LABELS);

// An access-log line through a whole pattern, as the compiler chains it.
void BM_AccessLogPattern(benchmark::State& state)
{
    using namespace hlp::parsers;
    // The same text serves as the parser's name and as the literal it has to match.
    auto literal = [](std::string text) { return getLiteralParser({text, "", {}, {text}}); };
    // The parsers run in this order, each from where the one before stopped. Free text has no end
    // of its own, so the user name needs the space as end token. The last parser accepts the line
    // only if nothing is left over.
    const auto pattern = hlp::parser::combinator::all({
        getIPParser(field("/source/ip")),
        literal(" - "),
        getTextParser(field("/user/name", {" "})),
        literal(" "),
        getQuotedParser(field("/http/request")),
        literal(" "),
        getNumericParser<std::int32_t>(field("/http/response/status_code")),
        literal(" "),
        getNumericParser<std::int64_t>(field("/http/response/bytes")),
        literal(" "),
        getNumericParser<double>(field("/event/duration")),
        getEofParser({"EOF", "", {}, {}}),
    });
    const std::string line = R"(10.12.0.7 - alice "GET /api/v1/items?id=42 HTTP/1.1" 200 5123 0.0183)";
    for (auto _ : state)
    {
        // A new event for each line, so its creation is part of the time and no field is written
        // over an older value.
        json::Json event;
        auto error = hlp::parser::parseInto(pattern, line, event, false);
        benchmark::DoNotOptimize(error);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
} // namespace

BENCHMARK(BM_AccessLogPattern);

BENCHMARK_MAIN();
