// The engine as a user runs it: the built program in standalone mode in a
// temporary home, the shipped default content loaded through its API socket,
// syslog and sshd lines posted in batches to its ingest socket by a few
// senders, and timed until every document is in the file output and in an
// indexer that answers every bulk at once. Arguments: the worker threads
// (0: the default, one per available CPU) and a number of synthetic decoders
// that match none of the lines, children of the syslog decoder listed before
// the sshd one: checks of process.name (alone, as a prefix with starts_with,
// or joined by AND with a check of process.pid), or parses of message that
// begin with a literal no line has or with a capture. They show what an event
// costs as content grows, and what building the policy costs: the time the
// content takes to load is reported too.
//
// Reported: events per second of wall time, events per second per core the
// engine process used (its user and system time from /proc), the cores it
// used and its peak resident memory; the rate until every document was in
// the file alone, as the indexer connector sends its last partial bulk only
// after its flush interval; and the seconds the content took to load (import
// and route) with the resident memory right after.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "engineHome.hpp"
#include "engineProcess.hpp"
#include "shippedContentBatch.hpp"
#include "socketClient.hpp"
#include "temp_dir.hpp"

namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t EVENTS = 200000;
constexpr std::size_t BATCH = 1000;
constexpr int SENDERS = 4;
constexpr uint64_t WINDOW = 65536;
constexpr auto STALL_LIMIT = std::chrono::seconds(5);

// Takes every bulk and answers it at once; counts the documents it got.
class InstantIndexer
{
public:
    InstantIndexer()
    {
        m_server.Post("/_bulk",
                      [this](const httplib::Request& request, httplib::Response& response)
                      {
                          uint64_t lines = 0;
                          for (const char c : request.body)
                          {
                              lines += c == '\n' ? 1 : 0;
                          }
                          if (!request.body.empty() && request.body.back() != '\n')
                          {
                              ++lines;
                          }
                          // An action line and a document line per document.
                          m_documents += lines / 2;
                          response.set_content(R"({"took":0,"errors":false,"items":[]})", "application/json");
                      });
        m_server.Get("/",
                     [](const httplib::Request&, httplib::Response& response)
                     { response.set_content(R"({"version":{"number":"2.19.0"}})", "application/json"); });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
        {
            std::this_thread::yield();
        }
    }
    ~InstantIndexer()
    {
        m_server.stop();
        m_thread.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    uint64_t documents() const { return m_documents.load(); }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port {0};
    std::atomic<uint64_t> m_documents {0};
};

// Counts the lines appended to a file that only grows.
class LineCounter
{
public:
    explicit LineCounter(fs::path file)
        : m_file(std::move(file))
    {
    }

    uint64_t lines()
    {
        if (!m_in.is_open())
        {
            m_in.open(m_file, std::ios::binary);
            if (!m_in.is_open())
            {
                return 0;
            }
        }
        m_in.clear();
        char buffer[1 << 16];
        while (m_in.read(buffer, sizeof buffer) || m_in.gcount() > 0)
        {
            for (std::streamsize i = 0; i < m_in.gcount(); ++i)
            {
                m_lines += buffer[i] == '\n' ? 1 : 0;
            }
        }
        return m_lines;
    }

private:
    fs::path m_file;
    std::ifstream m_in;
    uint64_t m_lines {0};
};

enum class Synthetic
{
    CHECKS,
    PARSES,
    PREFIXES,
    ANDS,
    CAPTURE_PARSES
};

const char* tagOf(Synthetic kind)
{
    switch (kind)
    {
        case Synthetic::CHECKS: return "c";
        case Synthetic::PARSES: return "p";
        case Synthetic::PREFIXES: return "s";
        case Synthetic::ANDS: return "a";
        case Synthetic::CAPTURE_PARSES: return "k";
    }
    return "";
}

// The shipped content with `count` decoders that cannot match placed between
// the syslog decoder and its sshd child.
std::string contentWithSynthetic(Synthetic kind, std::size_t count)
{
    std::ifstream in(KELTO_MAIN_DATA_DIR "/default-content.json");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    rapidjson::Document content;
    content.Parse(text.data(), text.size());
    auto& alloc = content.GetAllocator();
    auto& resources = content["resources"];
    auto& decoders = resources["decoders"];
    auto& ids = resources["integrations"][0]["decoders"];

    rapidjson::Value added(rapidjson::kArrayType);
    rapidjson::Value addedIds(rapidjson::kArrayType);
    for (std::size_t n = 0; n < count; ++n)
    {
        char id[48];
        std::snprintf(id, sizeof id, "5e7a0c1d-0000-4000-8000-%012zx", n);
        const auto number = std::to_string(n);
        rapidjson::Value decoder(rapidjson::kObjectType);
        decoder.AddMember(
            "name", rapidjson::Value(("decoder/synth" + std::string(tagOf(kind)) + number + "/0").c_str(), alloc), alloc);
        decoder.AddMember("id", rapidjson::Value(id, alloc), alloc);
        decoder.AddMember("enabled", true, alloc);
        rapidjson::Value parents(rapidjson::kArrayType);
        parents.PushBack("decoder/syslog/0", alloc);
        decoder.AddMember("parents", parents, alloc);
        if (kind == Synthetic::CHECKS || kind == Synthetic::PREFIXES)
        {
            rapidjson::Value check(rapidjson::kArrayType);
            rapidjson::Value item(rapidjson::kObjectType);
            const auto value = kind == Synthetic::CHECKS ? "synth" + number : "starts_with(synth" + number + ")";
            item.AddMember("process.name", rapidjson::Value(value.c_str(), alloc), alloc);
            check.PushBack(item, alloc);
            decoder.AddMember("check", check, alloc);
        }
        else if (kind == Synthetic::ANDS)
        {
            const auto expression = "$process.name == 'synth" + number + "' AND $process.pid != 1";
            decoder.AddMember("check", rapidjson::Value(expression.c_str(), alloc), alloc);
        }
        else
        {
            const auto pattern = kind == Synthetic::PARSES
                                     ? "Synth" + number + " request from <source.ip> port <source.port>"
                                     : "<source.ip> synth" + number + " request port <source.port>";
            rapidjson::Value patterns(rapidjson::kArrayType);
            patterns.PushBack(rapidjson::Value(pattern.c_str(), alloc), alloc);
            decoder.AddMember("parse|message", patterns, alloc);
        }
        added.PushBack(decoder, alloc);
        addedIds.PushBack(rapidjson::Value(id, alloc), alloc);
    }

    // Keep the first (syslog) entry first and every shipped one after the new ones.
    const auto spliced = [&alloc](rapidjson::Value& list, rapidjson::Value& extra)
    {
        rapidjson::Value result(rapidjson::kArrayType);
        result.PushBack(list[0], alloc);
        for (auto& value : extra.GetArray())
        {
            result.PushBack(value, alloc);
        }
        for (rapidjson::SizeType i = 1; i < list.Size(); ++i)
        {
            result.PushBack(list[i], alloc);
        }
        list = result;
    };
    spliced(decoders, added);
    spliced(ids, addedIds);

    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    content.Accept(writer);
    return out.GetString();
}

std::vector<std::string> batches()
{
    std::vector<std::string> bodies;
    for (std::size_t from = 0; from < EVENTS; from += BATCH)
    {
        bodies.push_back(verdictd::bench::shippedContentBatch(from, BATCH));
    }
    return bodies;
}

// User and system time of a process, in seconds.
double cpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name, which may hold spaces: state is field 3, utime 14, stime 15.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int n = 3; fields >> field; ++n)
    {
        if (n == 14)
        {
            utime = std::stoull(field);
        }
        else if (n == 15)
        {
            stime = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A memory line of /proc/<pid>/status ("VmHWM:", "VmRSS:"), in MiB.
double statusMiB(pid_t pid, const std::string& key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
    {
        if (line.rfind(key, 0) == 0)
        {
            return std::stod(line.substr(key.size())) / 1024.0;
        }
    }
    return 0;
}

double peakResidentMiB(pid_t pid)
{
    return statusMiB(pid, "VmHWM:");
}

double residentMiB(pid_t pid)
{
    return statusMiB(pid, "VmRSS:");
}

// Posts a batch until the engine takes it; a refused batch (503) is sent again, as portald does.
bool post(httplib::Client& client, const std::string& body)
{
    for (int attempt = 0; attempt < 100000; ++attempt)
    {
        const auto reply = client.Post("/events/enriched", body, "application/x-ndjson");
        if (reply && reply->status == 200)
        {
            return true;
        }
        if (reply && reply->status != 503)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void BM_EngineEventsToOutputs(benchmark::State& state, Synthetic kind)
{
    const auto workers = state.range(0);
    const auto synthetic = static_cast<std::size_t>(state.range(1));
    manager_config::test::TempDir dir;
    const auto home = dir.path() / "home";
    verdictd::test::prepareEngineHome(home);
    fs::create_directories(home / "data/store/schema/engine-schema");
    fs::copy_file(KELTO_SCHEMA_FILE, home / "data/store/schema/engine-schema/0");
    fs::copy(fs::path(KELTO_MAIN_DATA_DIR) / "outputs", home / "etc/outputs", fs::copy_options::recursive);
    InstantIndexer indexer;

    verdictd::test::Launch launch;
    launch.arguments = {"-f"};
    launch.workingDirectory = home;
    launch.environment = {{"KELTO_ENGINE_STANDALONE", "true"},
                          {"KELTO_STANDALONE_LOG_LEVEL", "warning"},
                          {"KELTO_INDEXER_HOSTS", indexer.url()},
                          {"KELTO_GEO_SYNC_INTERVAL", "0"},
                          {"KELTO_IOC_SYNC_INTERVAL", "0"},
                          {"KELTO_CMSYNC_INDEXER_CONNECTOR_MAX_RETRIES", "1"},
                          {"KELTO_REMOTE_CONF_INDEXER_CONNECTOR_MAX_RETRIES", "1"},
                          // The last partial bulk leaves after a second instead of twenty.
                          {"KELTO_INDEXER_FLUSH_INTERVAL", "1"},
                          {"KELTO_ORCHESTRATOR_THREADS", std::to_string(workers)}};
    verdictd::test::EngineProcess engine(launch, dir.path());
    const auto ingest = home / "queue/sockets/engine-ingest-http.sock";
    const auto api = home / "queue/sockets/engine-api-http.sock";
    for (const auto deadline = Clock::now() + std::chrono::seconds(30);
         !(fs::exists(ingest) && fs::exists(api)) && Clock::now() < deadline;)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto contentFile = dir.path() / "content.json";
    std::ofstream(contentFile) << contentWithSynthetic(kind, synthetic);
    const auto load = "KELTO_DEFAULT_CONTENT=" + verdictd::test::shellQuoted(contentFile.string())
                      + " sh " + verdictd::test::shellQuoted(KELTO_SOURCE_DIR "/scripts/load-default-content.sh") + " "
                      + verdictd::test::shellQuoted(home.string()) + " > /dev/null";
    const auto loadStart = Clock::now();
    if (std::system(load.c_str()) != 0)
    {
        state.SkipWithError(("the default content did not load: " + engine.output()).c_str());
        return;
    }
    const auto loadSeconds = std::chrono::duration<double>(Clock::now() - loadStart).count();
    const auto loadedRss = residentMiB(engine.pid());

    const auto bodies = batches();
    LineCounter file(home / "logs/local-events/local-events.json");
    uint64_t expected = 0;
    double cpu = 0;
    double wall = 0;
    double fileWall = 0;
    for (auto _ : state)
    {
        const auto cpuBefore = cpuSeconds(engine.pid());
        const auto start = Clock::now();
        std::atomic<std::size_t> next {0};
        const uint64_t before = expected;
        std::atomic<uint64_t> delivered {before};
        std::atomic<bool> refused {false};
        std::vector<std::thread> senders;
        for (int s = 0; s < SENDERS; ++s)
        {
            senders.emplace_back(
                [&]
                {
                    httplib::Client client(ingest.string());
                    client.set_address_family(AF_UNIX);
                    client.set_keep_alive(true);
                    for (auto at = next++; at < bodies.size(); at = next++)
                    {
                        // As a sender with a window of events in flight, so that a run without
                        // refusals from the engine loses nothing to a full queue either.
                        while (before + at * BATCH > delivered.load() + WINDOW)
                        {
                            std::this_thread::sleep_for(std::chrono::microseconds(200));
                        }
                        if (!post(client, bodies[at]))
                        {
                            refused = true;
                        }
                    }
                });
        }
        expected += EVENTS;
        // Until every document is out, or nothing moved for a while (events were lost).
        auto progress = Clock::now();
        std::optional<Clock::time_point> fileDone;
        for (uint64_t seen = 0; file.lines() < expected || indexer.documents() < expected;)
        {
            const auto lines = file.lines();
            const auto indexed = indexer.documents();
            if (!fileDone && lines >= expected)
            {
                fileDone = Clock::now();
            }
            delivered = std::min(lines, indexed);
            if (lines + indexed != seen)
            {
                seen = lines + indexed;
                progress = Clock::now();
            }
            else if (Clock::now() - progress > STALL_LIMIT)
            {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        delivered = UINT64_MAX / 2;
        for (auto& sender : senders)
        {
            sender.join();
        }
        const auto elapsed = std::chrono::duration<double>(progress - start).count();
        cpu += cpuSeconds(engine.pid()) - cpuBefore;
        wall += elapsed;
        fileWall += std::chrono::duration<double>(fileDone.value_or(progress) - start).count();
        state.SetIterationTime(elapsed);
        if (refused || file.lines() < expected || indexer.documents() < expected)
        {
            state.SkipWithError(("events missing: file " + std::to_string(file.lines()) + ", indexer "
                                 + std::to_string(indexer.documents()) + " of " + std::to_string(expected)
                                 + (refused ? ", a batch was refused" : ""))
                                    .c_str());
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * EVENTS));
    state.counters["events_per_core_s"] = cpu > 0 ? static_cast<double>(expected) / cpu : 0;
    state.counters["to_file_events_per_s"] = fileWall > 0 ? static_cast<double>(expected) / fileWall : 0;
    state.counters["cores"] = wall > 0 ? cpu / wall : 0;
    state.counters["peak_rss_MiB"] = peakResidentMiB(engine.pid());
    state.counters["content_load_s"] = loadSeconds;
    state.counters["loaded_rss_MiB"] = loadedRss;
    engine.stop(SIGTERM);
}
void timed(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({"workers", "synthetic"})->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
}

// The content-size axis, at the default workers.
void grown(benchmark::internal::Benchmark* benchmark)
{
    timed(benchmark);
    benchmark->Args({0, 20})->Args({0, 200})->Args({0, 1000});
}

BENCHMARK_CAPTURE(BM_EngineEventsToOutputs, shipped, Synthetic::CHECKS)
    ->Apply(timed)
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({4, 0})
    ->Args({8, 0})
    ->Args({0, 0});
BENCHMARK_CAPTURE(BM_EngineEventsToOutputs, checks, Synthetic::CHECKS)->Apply(grown);
BENCHMARK_CAPTURE(BM_EngineEventsToOutputs, parses, Synthetic::PARSES)->Apply(grown);
BENCHMARK_CAPTURE(BM_EngineEventsToOutputs, prefixes, Synthetic::PREFIXES)->Apply(grown);
BENCHMARK_CAPTURE(BM_EngineEventsToOutputs, ands, Synthetic::ANDS)->Apply(grown);
BENCHMARK_CAPTURE(BM_EngineEventsToOutputs, capture_parses, Synthetic::CAPTURE_PARSES)->Apply(grown);
} // namespace

BENCHMARK_MAIN();
