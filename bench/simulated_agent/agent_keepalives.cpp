// Keep-alives of N simulated agents on the whole manager as `make run` starts it, with the shipped configuration:
// each agent keeps one TLS connection alive and sends a keep-alive with its host description every 6 s, spread
// evenly over the interval, for 30 s. Reports the keep-alive latency (median, p99), the share answered 200 within
// the agents' 10 s time-out, and the resident memory and CPU (cores used over the run) of each daemon. The agents
// are written into client.keys before the start, as enrolled agents are. The agents run in driver processes of
// at most 2,500 agents each (keepaliveDrivers.hpp), so 10,000 fit under the descriptor limit of a process.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "keepaliveDrivers.hpp"
#include "runningManager.hpp"
#include "socketClient.hpp"

#include <portald/testsupport/processMemory.hpp>

#include <simulated_agent/agentClient.hpp>
#include <simulated_agent/tokens.hpp>

namespace
{
namespace fs = std::filesystem;
using Clock = simulated_agent::bench::Clock;

// One manager serves all agent counts and reads its keys from a file written before it starts, so
// this must be at least the largest Arg below.
constexpr std::uint32_t kMostAgents = 10000;

// Derives the key from the ID alone. The benchmark process writes it to client.keys and the driver
// processes compute it again, so no keys have to be passed between them. The unsigned arithmetic
// may wrap, which is harmless here.
std::string keyHex(std::uint32_t id)
{
    // Holds 64 digits and a terminator. Each snprintf writes eight digits and a null that the next
    // group overwrites; the last starts at 56 and fills exactly up to byte 65.
    char hex[65];
    for (int i = 0; i < 8; ++i)
    {
        std::snprintf(hex + i * 8, 9, "%08x", id * 2654435761U + static_cast<std::uint32_t>(i));
    }
    return std::string(hex, 64);
}

// RunningManager receives this function and applies it to the home. Lines are appended, so keys
// already in the file stay. It returns false when the write or the change of owner fails.
bool provisionAgents(systemtest::ManagerHome& home)
{
    std::ofstream keys(home.config() / "client.keys", std::ios::app);
    for (std::uint32_t id = 1; id <= kMostAgents; ++id)
    {
        keys << simulated_agent::canonicalId(id) << " keepalive-" << id << " any " << keyHex(id) << "\n";
    }
    // Closing flushes the stream, so the check of good() below also covers late write errors, and
    // the file is complete before its owner changes.
    keys.close();
    const auto chown = "chown kelto-manager:kelto-manager " + (home.config() / "client.keys").string();
    return keys.good() && std::system(chown.c_str()) == 0;
}

simulated_agent::bench::RunningManager& manager()
{
    static simulated_agent::bench::RunningManager running(provisionAgents);
    return running;
}

// CPU time counts from the start of the process, so only the difference of two samples describes a
// run. Resident memory is the value at the moment of the sample.
struct DaemonSample
{
    double cpuSeconds {0};
    double residentMiB {0};
};

// The installed programs running from the home, by name.
std::map<std::string, DaemonSample> sampleDaemons(const fs::path& bin)
{
    std::map<std::string, DaemonSample> daemons;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const auto& entry : fs::directory_iterator("/proc"))
    {
        // Entries of /proc that are not processes, and processes that end during the walk, have no
        // readable exe link. The error code lets them be skipped without an exception.
        std::error_code ec;
        const auto exe = fs::read_symlink(entry.path() / "exe", ec);
        if (ec || exe.parent_path() != bin)
        {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The command name stands in parentheses and may itself hold spaces or parentheses, so the
        // split starts after the last one. From "12 (a b) S 1" it keeps "S 1", whose first word is
        // field 3.
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        double utime = 0;
        double stime = 0;
        // Counting starts at 3 to follow the numbering of the stat fields: 14 is user time and 15
        // is system time, both in clock ticks.
        for (int i = 3; fields >> field && i <= 15; ++i)
        {
            utime = i == 14 ? std::stod(field) : utime;
            stime = i == 15 ? std::stod(field) : stime;
        }
        const auto pid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
        // Several processes of the same program are added up under one name.
        auto& sample = daemons[exe.filename().string()];
        sample.cpuSeconds += (utime + stime) / tick;
        sample.residentMiB += static_cast<double>(portald::testsupport::processMemory("VmRSS", pid)) / (1024.0 * 1024.0);
    }
    return daemons;
}

// The soft descriptor limit of the first running daemon of that name.
double openFilesLimit(const fs::path& bin, const std::string& name)
{
    for (const auto& entry : fs::directory_iterator("/proc"))
    {
        std::error_code ec;
        if (fs::read_symlink(entry.path() / "exe", ec) != bin / name)
        {
            continue;
        }
        std::ifstream limits(entry.path() / "limits");
        std::string line;
        while (std::getline(limits, line))
        {
            // Tests for a prefix. stod then skips the blanks after the label and stops behind the
            // first number, which is the soft limit.
            if (line.rfind("Max open files", 0) == 0)
            {
                return std::stod(line.substr(std::strlen("Max open files")));
            }
        }
    }
    return 0;
}

// A counter of the agent daemon, read from its admin socket; -1 when it cannot be read.
double portaldCounter(const fs::path& home, const std::string& name)
{
    const auto reply = verdictd::test::request(home / "queue/sockets/remote-admin-http.sock", "GET", "/metrics");
    // With exceptions turned off, a reply that is not JSON gives a value that is no object. The
    // loop then runs over an empty array and the function returns -1.
    const auto dump = nlohmann::json::parse(reply.body, nullptr, false);
    for (const auto& metric : dump.is_object() ? dump.value("metrics", nlohmann::json::array()) : nlohmann::json::array())
    {
        if (metric.is_object() && metric.value("name", "") == name && metric.contains("value"))
        {
            return metric["value"].get<double>();
        }
    }
    return -1;
}

void agentKeepalives(benchmark::State& state)
{
    auto& running = manager();
    if (!running.ready)
    {
        state.SkipWithError(running.why.c_str());
        return;
    }
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto options = running.home.agentOptions();
    std::vector<std::unique_ptr<simulated_agent::bench::Driver>> drivers;
    simulated_agent::bench::KeepaliveCounts counts;
    // Splits the agents into ranges: 10000 gives four drivers with first IDs 1, 2501, 5001 and
    // 7501, while 1000 gives a single driver. The last share takes what remains.
    for (std::size_t first = 0; first < count; first += simulated_agent::bench::kAgentsPerDriver)
    {
        simulated_agent::bench::DriverShare share {options.baseUrl, options.caFile, static_cast<std::uint32_t>(first + 1),
                                                   std::min(simulated_agent::bench::kAgentsPerDriver, count - first),
                                                   count};
        drivers.push_back(std::make_unique<simulated_agent::bench::Driver>(share));
    }
    // All drivers are launched before the first wait, so their agents start side by side. No
    // driver gets its start time until every one has reported ready.
    for (auto& driver : drivers)
    {
        if (!driver->ready(counts))
        {
            state.SkipWithError("an agent driver failed");
            return;
        }
    }
    if (counts.notStarted != 0)
    {
        state.SkipWithError("an agent's start-up was not answered");
        return;
    }

    const fs::path bin = running.home.installed().home() / "bin";
    std::map<std::string, DaemonSample> before;
    std::map<std::string, DaemonSample> after;
    double fetchesBefore = 0;
    double fetchesAfter = 0;
    for (auto _ : state)
    {
        before = sampleDaemons(bin);
        fetchesBefore = portaldCounter(running.home.installed().home(), "portald.control.task_fetch");
        // The start lies 200 ms ahead so that every driver can receive it before it is due.
        // Drivers on the same machine read the same steady clock, so one time point suits them
        // all.
        const auto began = Clock::now() + std::chrono::milliseconds(200);
        for (auto& driver : drivers)
        {
            driver->go(began);
        }
        // Blocks until each driver has finished its run and handed over its results, so the second
        // sample is taken after the last keep-alive.
        for (auto& driver : drivers)
        {
            if (!driver->collect(counts))
            {
                state.SkipWithError("an agent driver failed");
                return;
            }
        }
        after = sampleDaemons(bin);
        fetchesAfter = portaldCounter(running.home.installed().home(), "portald.control.task_fetch");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - began).count());
    }
    auto& latencies = counts.latenciesMs;
    std::sort(latencies.begin(), latencies.end());
    // Picks from the sorted latencies, rounding the position down. With 5000 values, 0.99 * 4999 =
    // 4949.01 gives index 4949.
    const auto at = [&](double share)
    { return latencies.empty() ? 0.0 : latencies[static_cast<std::size_t>(share * (latencies.size() - 1))]; };
    state.counters["median_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
    state.counters["answered_pct"] =
        counts.sent == 0 ? 0.0 : 100.0 * static_cast<double>(counts.onTime) / static_cast<double>(counts.sent);
    state.counters["keepalives"] = static_cast<double>(counts.sent);
    state.counters["refused"] = static_cast<double>(counts.refused);
    state.counters["lost"] = static_cast<double>(counts.lost);
    // Pending-task fetches from the job registry during the run.
    state.counters["task_fetches"] = fetchesBefore < 0 || fetchesAfter < 0 ? -1 : fetchesAfter - fetchesBefore;
    state.counters["portald_nofile"] = openFilesLimit(bin, "kelto-manager-portald");
    const double seconds = std::chrono::duration<double>(simulated_agent::bench::kRun).count();
    for (const auto& [name, sample] : after)
    {
        // Keeps the part after the last hyphen, so kelto-manager-portald becomes portald. A name
        // without a hyphen stays whole, because npos + 1 is 0.
        const auto short_ = name.substr(name.rfind('-') + 1);
        state.counters[short_ + "_MiB"] = sample.residentMiB;
        // CPU seconds used divided by the length of the run: 15 seconds over 30 give 0.5 cores. A
        // daemon missing from the first sample counts from zero.
        state.counters[short_ + "_cores"] = (sample.cpuSeconds - before[name].cpuSeconds) / seconds;
    }
    std::ifstream loadavg("/proc/loadavg");
    std::string load;
    std::getline(loadavg, load);
    state.SetLabel("loadavg " + load);
}
// One iteration is a full run of keep-alives, and its time is set by hand, counted from the common
// start and so without the 200 ms lead.
BENCHMARK(agentKeepalives)->Arg(1000)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    // Drivers are this same program, so this comes first: a driver must not start a manager, and
    // its standard output has to carry only what the Driver class reads.
    if (const auto share = simulated_agent::bench::driverShare(argc, argv))
    {
        return simulated_agent::bench::driveAgents(*share, keyHex);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
    {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
