// Benchmark of our compiled patterns against the system's log normaliser on generated
// sshd and access-log files, split by stage.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <hlp/apply.hpp>
#include <logpar/logpar.hpp>
#include <logpar/registerParsers.hpp>
#include <schemf/schema.hpp>
#include <testutils/tempDir.hpp>

// Compares a compiled log pattern with an external normaliser program on the same generated lines,
// and separately splits the cost of the compiled pattern into stages. The comparison writes a
// corpus to disk once per log kind, then runs the external program as a child process and the
// pattern in this process, and keeps the best pass of each. The stage benchmark needs neither the
// files nor the program: it holds its lines in memory and times passes that go one step further
// each time. The main function pins the process to one core before either starts.
extern char** environ;

// Generated files of log lines parsed by our compiled pattern and by the
// system's log normaliser (when installed) with the equivalent rule, each
// event written as one JSON line to a file, both on the same single core:
// sshd lines (a syslog date) and web access-log lines (a custom-format date).
// The stage split shows what one line costs in matching, semantic parsing,
// writing the fields and serialising the event.
namespace
{
constexpr size_t kLines = 1000000;
// Fewer than in the file corpus, as these lines are held in memory and walked four times per
// iteration.
constexpr size_t kStageLines = 100000;
constexpr const char* kNormaliser = "/usr/bin/lognormalizer";

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kUsers[] = {"alice", "bob", "carol", "dave", "erin", "frank", "grace", "heidi"};

// One kind of log: our schema and pattern, the normaliser's rule, and the lines.
struct LogKind
{
    const char* name;
    const char* schema;
    const char* pattern;
    const char* rulebase;
    // Makes the line for a given number from that number alone, so runs are repeatable and the
    // file and in-memory lines agree for the same index.
    std::string (*line)(size_t);
};

std::string sshdLine(size_t i)
{
    return fmt::format("{} {:2} {:02}:{:02}:{:02} web{:02} sshd[{}]: Accepted password for {} from 192.168.{}.{} "
                       "port {} ssh2",
                       kMonths[i % 12],
                       1 + i % 28,
                       i % 24,
                       (i / 24) % 60,
                       (i * 7) % 60,
                       i % 16,
                       1000 + i % 30000,
                       kUsers[i % 8],
                       (i / 256) % 256,
                       i % 256,
                       1024 + i % 60000);
}

std::string accessLine(size_t i)
{
    static constexpr const char* methods[] = {"GET", "GET", "GET", "POST", "HEAD"};
    static constexpr int statuses[] = {200, 200, 200, 304, 404, 500};
    return fmt::format("10.{}.{}.{} - {} [{:02}/{}/20{:02}:{:02}:{:02}:{:02} {}{:02}00] \"{} /app/item/{}?page={} "
                       "HTTP/1.1\" {} {}",
                       (i / 65536) % 256,
                       (i / 256) % 256,
                       i % 256,
                       kUsers[i % 8],
                       1 + i % 28,
                       kMonths[i % 12],
                       10 + i % 15,
                       i % 24,
                       (i / 24) % 60,
                       (i * 7) % 60,
                       i % 3 == 0 ? '-' : '+',
                       i % 12,
                       methods[i % 5],
                       i % 5000,
                       i % 7,
                       statuses[i % 6],
                       200 + (i * 37) % 90000);
}

// Pattern and rule must name the same fields for the two sides to do like work. In both, the
// process name is whatever stands before the colon, so it includes the pid, as in sshd[1300].
const LogKind kSshd {
    "sshd",
    R"({"fields": {
        "event.start": {"type": "date"},
        "host.hostname": {"type": "keyword"},
        "process.name": {"type": "keyword"},
        "user.name": {"type": "keyword"},
        "source.ip": {"type": "ip"},
        "source.port": {"type": "long"}
    }})",
    "<event.start/SYSLOG> <host.hostname> <process.name>: Accepted password for <user.name> from <source.ip> port "
    "<source.port> ssh2",
    "version=2\n"
    "rule=:%event.start:date-rfc3164% %host.hostname:word% %process.name:char-to{\"extradata\":\":\"}%: "
    "Accepted password for %user.name:word% from %source.ip:ipv4% port "
    "%source.port:number{\"format\":\"number\"}% ssh2\n",
    &sshdLine};

// The normaliser has no type for this date: it takes the text up to "]".
const LogKind kAccess {
    "access",
    R"({"fields": {
        "event.start": {"type": "date"},
        "source.ip": {"type": "ip"},
        "user.name": {"type": "keyword"},
        "http.request.method": {"type": "keyword"},
        "url.original": {"type": "keyword"},
        "http.version": {"type": "keyword"},
        "http.response.status_code": {"type": "long"},
        "http.response.body.bytes": {"type": "long"}
    }})",
    "<source.ip> - <user.name> [<event.start/HTTPDATE>] \"<http.request.method> <url.original> "
    "HTTP/<http.version>\" <http.response.status_code> <http.response.body.bytes>",
    "version=2\n"
    "rule=:%source.ip:ipv4% - %user.name:word% [%event.start:char-to{\"extradata\":\"]\"}%] "
    "\"%http.request.method:word% %url.original:word% HTTP/%http.version:float%\" "
    "%http.response.status_code:number{\"format\":\"number\"}% "
    "%http.response.body.bytes:number{\"format\":\"number\"}%\n",
    &accessLine};

struct Corpus
{
    // Declared first because the paths below are initialised from it.
    testutils::TempDir dir;
    std::filesystem::path lines = dir.path() / "lines.log";
    std::filesystem::path rulebase = dir.path() / "rules.rulebase";
    std::filesystem::path output = dir.path() / "events.json";

    explicit Corpus(const LogKind& kind)
        : dir(std::string("kelto-bench-") + kind.name)
    {
        std::ofstream file(lines);
        for (size_t i = 0; i < kLines; ++i)
        {
            file << kind.line(i) << '\n';
        }
        // The temporary stream closes at the end of this statement, so the rules are on disk
        // before a child process reads them.
        std::ofstream(rulebase) << kind.rulebase;
    }
};

const Corpus& corpus(const LogKind& kind)
{
    // Keyed by the address of the kind and kept until the program exits, so a benchmark function
    // that is entered again does not write its million lines a second time.
    static std::map<const LogKind*, std::unique_ptr<Corpus>> made;
    auto& entry = made[&kind];
    if (!entry)
    {
        entry = std::make_unique<Corpus>(kind);
    }
    return *entry;
}

std::shared_ptr<schemf::Schema> makeSchema(const LogKind& kind)
{
    auto schema = std::make_shared<schemf::Schema>();
    schema->load(json::Json(kind.schema));
    return schema;
}

// The builder is local and only the finished parser is returned. Parsers have to be registered
// before the build, which resolves the pattern's fields with them.
hlp::parser::Parser buildPattern(const LogKind& kind, const std::shared_ptr<schemf::Schema>& schema)
{
    hlp::logpar::Logpar logpar(json::Json(R"({"name": "overrides", "fields": {}})"), schema);
    hlp::logpar::registerParsers(logpar);
    return logpar.build(kind.pattern);
}

// Wall and CPU seconds of one pass over the corpus.
struct Pass
{
    double wall = 0;
    double cpu = 0;
};

double seconds(const timeval& time)
{
    // 2 s and 500000 µs give 2.5.
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// The normaliser over the corpus into the output file; none when it fails.
std::optional<Pass> runNormaliser(const Corpus& files)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads the corpus as its standard input and writes events to its standard output,
    // so no data passes through this process.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, files.lines.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, files.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string rule = "-r" + files.rulebase.string();
    // The casts only fit the argument type of posix_spawn, which does not modify the strings. The
    // list must end with a null pointer, and the rule string has to outlive the spawn call.
    char* argv[] = {const_cast<char*>(kNormaliser), const_cast<char*>(rule.c_str()), const_cast<char*>("-ejson"), nullptr};
    // Read before the spawn, so starting the program and loading its rules count towards its pass.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, kNormaliser, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage {};
    // wait4 reports the resource usage of this one child, so earlier passes do not add to it. A
    // failed spawn, a death by signal and a nonzero exit code all give no result.
    if (spawned != 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        return std::nullopt;
    }
    return Pass {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                 seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

// Our compiled pattern over the corpus into the output file; none when a
// line does not match.
std::optional<Pass> runCompiled(const Corpus& files, const hlp::parser::Parser& parser)
{
    // Usage counts from the start of the process, so the pass is the difference between two
    // readings.
    rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(files.lines.c_str(), "r"), &std::fclose);
    std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(files.output.c_str(), "w"), &std::fclose);
    if (!in || !out)
    {
        return std::nullopt;
    }
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length = 0;
    size_t failed = 0;
    // getline reuses one buffer and enlarges it when needed. It returns -1 at the end of the file,
    // and the buffer is freed once after the loop.
    while ((length = ::getline(&line, &capacity, in.get())) > 0)
    {
        json::Json event;
        // A true return means the line did not match. The length is cut by one to drop the newline
        // that the corpus writes after every line.
        if (hlp::parser::parseInto(parser, std::string_view(line, static_cast<size_t>(length) - 1), event, false))
        {
            ++failed;
            continue;
        }
        const auto text = event.str();
        std::fwrite(text.data(), 1, text.size(), out.get());
        std::fputc('\n', out.get());
    }
    std::free(line);
    // Closing the file flushes what is still buffered, so that write falls within the measured
    // time.
    out.reset();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    // Checked only after the whole file, so the buffer is freed and the output closed on this path
    // too.
    if (failed != 0)
    {
        return std::nullopt;
    }
    return Pass {wall,
                 seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) - seconds(before.ru_stime)};
}

// Both over the same file in turns, so that both meet the same load; each
// side's best pass counts. "ratio" is our wall time over the normaliser's,
// "cpu_ratio" the same for CPU time.
void sideBySide(benchmark::State& state, const LogKind& kind)
{
    // Checked before the corpus is made, so a machine without the program does not generate a
    // million lines for nothing.
    if (::access(kNormaliser, X_OK) != 0)
    {
        state.SkipWithError("lognormalizer is not installed (liblognorm-utils)");
        return;
    }
    const auto& files = corpus(kind);
    const auto schema = makeSchema(kind);
    const auto parser = buildPattern(kind, schema);
    // Starts far above any real pass, so the first one replaces it.
    Pass theirs {1e9, 1e9};
    Pass ours {1e9, 1e9};
    for (auto _ : state)
    {
        const auto normalised = runNormaliser(files);
        const auto compiled = runCompiled(files, parser);
        if (!normalised || !compiled)
        {
            // When both sides fail, the normaliser's message is the one reported.
            state.SkipWithError(normalised ? "a line does not match the pattern" : "lognormalizer failed");
            return;
        }
        theirs = {std::min(theirs.wall, normalised->wall), std::min(theirs.cpu, normalised->cpu)};
        ours = {std::min(ours.wall, compiled->wall), std::min(ours.cpu, compiled->cpu)};
    }
    // Doubled because each iteration takes every line through both sides.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kLines * 2));
    state.counters["normaliser_ms"] = theirs.wall * 1e3;
    state.counters["ours_ms"] = ours.wall * 1e3;
    // Below 1 means our side was faster: 800 ms against 1000 ms gives 0.8.
    state.counters["ratio"] = ours.wall / theirs.wall;
    state.counters["cpu_ratio"] = ours.cpu / theirs.cpu;
}

// A token's mapper, kept; false when it does not convert.
bool convertToken(const hlp::parser::SemToken& token, std::vector<hlp::parser::Mapper>& mappers)
{
    // The result holds either a mapper or something else, which counts as a failure.
    auto converted = token.convert(false);
    if (!std::holds_alternative<hlp::parser::Mapper>(converted))
    {
        return false;
    }
    mappers.push_back(std::move(std::get<hlp::parser::Mapper>(converted)));
    return true;
}

// Semantic parsers of a matched line, depth first as the apply step runs them.
bool convert(const hlp::abs::Result<hlp::parser::SemToken>& node, std::vector<hlp::parser::Mapper>& mappers)
{
    if (node.hasValue && !convertToken(node.value, mappers))
    {
        return false;
    }
    for (const auto& part : node.nested)
    {
        // A nested part is either a group, which is walked recursively, or a single token. The
        // first failure stops the walk and is passed up to the caller.
        if (part.group != nullptr ? !convert(*part.group, mappers) : !convertToken(part.value, mappers))
        {
            return false;
        }
    }
    return true;
}

// Nanoseconds per line of each stage, measured as the difference between
// passes over the same lines that stop after successive stages.
void stageSplit(benchmark::State& state, const LogKind& kind)
{
    const auto schema = makeSchema(kind);
    const auto parser = buildPattern(kind, schema);
    std::vector<std::string> lines;
    for (size_t i = 0; i < kStageLines; ++i)
    {
        lines.push_back(kind.line(i));
    }
    // The order matters: each stage repeats the work of the one before and adds its own, and the
    // last name is the number of stages, used as array size and loop bound.
    enum Stage
    {
        MATCH,
        SEMANTIC,
        WRITE,
        SERIALISE,
        STAGES
    };
    // Hides the function of the same name for the rest of this function.
    double seconds[STAGES] = {};
    // Kept across lines: the apply step allocates nothing for its mappers either.
    std::vector<hlp::parser::Mapper> mappers;
    mappers.reserve(32);
    for (auto _ : state)
    {
        for (int stage = MATCH; stage < STAGES; ++stage)
        {
            const auto start = std::chrono::steady_clock::now();
            for (const auto& line : lines)
            {
                // Matching is repeated in every stage, because each pass has to contain the full
                // cost of the earlier ones for the subtraction to work.
                auto result = parser(line);
                if (stage == MATCH)
                {
                    benchmark::DoNotOptimize(result);
                    continue;
                }
                if (stage == SEMANTIC)
                {
                    // Clearing keeps the capacity, so the vector is not allocated again for each
                    // line.
                    mappers.clear();
                    benchmark::DoNotOptimize(convert(result, mappers));
                    continue;
                }
                json::Json event;
                // Runs for both remaining stages: WRITE ends here, SERIALISE goes on to produce
                // the text.
                benchmark::DoNotOptimize(hlp::parser::applyResult(result, event, false));
                if (stage == SERIALISE)
                {
                    benchmark::DoNotOptimize(event.str());
                }
            }
            seconds[stage] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    }
    // Three iterations of 100000 lines make 300000, so a stage that took 0.3 s in total comes out
    // at 1000 ns per line.
    const double perLine = 1e9 / static_cast<double>(state.iterations() * kStageLines);
    state.counters["match_ns"] = seconds[MATCH] * perLine;
    // If matching takes 300 ns and the pass with semantic parsing 500 ns, this stage is 200 ns. As
    // the passes are timed separately, noise can push a small difference below zero.
    state.counters["semantic_ns"] = (seconds[SEMANTIC] - seconds[MATCH]) * perLine;
    state.counters["write_ns"] = (seconds[WRITE] - seconds[SEMANTIC]) * perLine;
    state.counters["serialise_ns"] = (seconds[SERIALISE] - seconds[WRITE]) * perLine;
    // The last pass contains the other stages, so its time is the cost of the whole line.
    state.counters["line_ns"] = seconds[SERIALISE] * perLine;
}
} // namespace

// Real time, because the normaliser works in a child process whose CPU time is not part of the
// benchmark thread's.
BENCHMARK_CAPTURE(sideBySide, sshd, kSshd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK_CAPTURE(sideBySide, access, kAccess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK_CAPTURE(stageSplit, sshd, kSshd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(stageSplit, access, kAccess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv)
{
    // One core for both sides: the normaliser inherits the affinity.
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    // The core the process is running on now becomes the only one it may use.
    CPU_SET(sched_getcpu(), &cpus);
    sched_setaffinity(0, sizeof(cpus), &cpus);

    benchmark::Initialize(&argc, argv);
    // An unknown option ends the program before anything is measured.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
    {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
