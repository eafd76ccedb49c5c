// parseQueueMessage on typical agent lines: a short syslog line, a Windows
// event with an escaped drive letter in its location, and a long JSON
// message, each with the agent metadata of its batch; and the syslog line as
// a worker parses the events of one header after another.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <base/eventformat.hpp>

namespace
{
const json::Json& agentMetadata()
{
    static const json::Json metadata(
        R"({"agent":{"id":"001","name":"web-01","version":"v4.8.0","groups":["default","linux"],)"
        R"("host":{"architecture":"x86_64","ip":"10.0.0.4","os":{"name":"Debian","version":"12"}}}})");
    return metadata;
}

const std::string SYSLOG = "1:[001] (web-01) 10.0.0.4->/var/log/auth.log:Jan 12 10:00:01 web-01 sshd[2211]: "
                           "Failed password for invalid user admin from 203.0.113.9 port 52144 ssh2";

const std::string WINDOWS = "f:[002] (dc-01) any->C|:\\Windows\\System32\\winevt\\Logs\\Security.evtx:"
                            "An account failed to log on. Subject: Security ID: S-1-0-0 Account Name: - "
                            "Logon Type: 3 Account For Which Logon Failed: svc_backup Failure Reason: %%2313";

std::string jsonLine()
{
    std::string line = "1:[003] (k8s-node) any->/var/log/containers/app.log:{\"ts\":\"2024-01-12T10:00:01.5Z\","
                       "\"level\":\"warn\",\"msg\":\"slow request\",\"fields\":{";
    for (int i = 0; i < 40; ++i)
    {
        line += "\"field" + std::to_string(i) + "\":\"value number " + std::to_string(i) + "\",";
    }
    line.back() = '}';
    return line + "}";
}

void parse(benchmark::State& state, const std::string& line, const json::Json& metadata)
{
    for (auto _ : state)
    {
        auto event = base::eventformat::parseQueueMessage(line, metadata);
        benchmark::DoNotOptimize(event);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

// As a worker makes them: the header's part built once for the run.
void BM_SyslogFromAWorker(benchmark::State& state)
{
    static const auto metadata = std::make_shared<json::Json>(agentMetadata());
    base::eventformat::QueueEventMaker maker;
    for (auto _ : state)
    {
        auto event = maker.parse(SYSLOG, metadata);
        benchmark::DoNotOptimize(event);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * SYSLOG.size()));
}

void BM_Syslog(benchmark::State& state)
{
    parse(state, SYSLOG, agentMetadata());
}

void BM_SyslogWithoutMetadata(benchmark::State& state)
{
    static const json::Json empty("{}");
    parse(state, SYSLOG, empty);
}

void BM_WindowsEscapedLocation(benchmark::State& state)
{
    parse(state, WINDOWS, agentMetadata());
}

void BM_LongJsonMessage(benchmark::State& state)
{
    static const std::string line = jsonLine();
    parse(state, line, agentMetadata());
}
} // namespace

BENCHMARK(BM_Syslog);
BENCHMARK(BM_SyslogFromAWorker);
BENCHMARK(BM_SyslogWithoutMetadata);
BENCHMARK(BM_WindowsEscapedLocation);
BENCHMARK(BM_LongJsonMessage);
BENCHMARK_MAIN();
