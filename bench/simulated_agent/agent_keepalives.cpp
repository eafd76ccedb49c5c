// Keep-alives of N simulated agents on the whole manager as `make run` starts it, with the shipped configuration:
// each agent keeps one TLS connection alive and sends a keep-alive with its host description every 6 s, spread
// evenly over the interval, for 30 s. Reports the keep-alive latency (median, p99), the share answered 200 within
// the agents' 10 s time-out, and the resident memory and CPU (cores used over the run) of each daemon. The agents
// are written into client.keys before the start, as enrolled agents are.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "runningManager.hpp"

#include <portald/testsupport/processMemory.hpp>

#include <simulated_agent/agentClient.hpp>
#include <simulated_agent/tokens.hpp>

namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kMostAgents = 10000;
constexpr auto kInterval = std::chrono::seconds(6);
constexpr auto kRun = std::chrono::seconds(30);
constexpr std::size_t kSenders = 256;

std::string keyHex(std::uint32_t id)
{
    char hex[65];
    for (int i = 0; i < 8; ++i)
    {
        std::snprintf(hex + i * 8, 9, "%08x", id * 2654435761U + static_cast<std::uint32_t>(i));
    }
    return std::string(hex, 64);
}

bool provisionAgents(systemtest::ManagerHome& home)
{
    std::ofstream keys(home.config() / "client.keys", std::ios::app);
    for (std::uint32_t id = 1; id <= kMostAgents; ++id)
    {
        keys << simulated_agent::canonicalId(id) << " keepalive-" << id << " any " << keyHex(id) << "\n";
    }
    keys.close();
    const auto chown = "chown kelto-manager:kelto-manager " + (home.config() / "client.keys").string();
    return keys.good() && std::system(chown.c_str()) == 0;
}

simulated_agent::bench::RunningManager& manager()
{
    static simulated_agent::bench::RunningManager running(provisionAgents);
    return running;
}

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
        std::error_code ec;
        const auto exe = fs::read_symlink(entry.path() / "exe", ec);
        if (ec || exe.parent_path() != bin)
        {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        double utime = 0;
        double stime = 0;
        for (int i = 3; fields >> field && i <= 15; ++i)
        {
            utime = i == 14 ? std::stod(field) : utime;
            stime = i == 15 ? std::stod(field) : stime;
        }
        const auto pid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
        auto& sample = daemons[exe.filename().string()];
        sample.cpuSeconds += (utime + stime) / tick;
        sample.residentMiB += static_cast<double>(portald::testsupport::processMemory("VmRSS", pid)) / (1024.0 * 1024.0);
    }
    return daemons;
}

void agentKeepalives(benchmark::State& state)
{
    auto& running = manager();
    if (!running.ready)
    {
        state.SkipWithError(running.why.c_str());
        return;
    }
    // Each agent's client takes two to three descriptors; as root the hard limit may be raised too.
    rlimit limit {4 * kMostAgents, 4 * kMostAgents};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
    {
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    const auto count = static_cast<std::size_t>(state.range(0));
    // Below this the run would stall on the bench's own descriptors, not measure the manager.
    if (limit.rlim_cur < 3 * count + 1024)
    {
        state.SkipWithError("not enough descriptors for the agents");
        return;
    }

    std::vector<std::unique_ptr<simulated_agent::AgentClient>> agents(count);
    std::atomic<std::size_t> notStarted {0};
    auto eachAgent = [&](auto work)
    {
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < kSenders; ++t)
        {
            threads.emplace_back(
                [&, t]
                {
                    for (std::size_t i = t; i < count; i += kSenders)
                    {
                        work(i);
                    }
                });
        }
        for (auto& thread : threads)
        {
            thread.join();
        }
    };
    eachAgent(
        [&](std::size_t i)
        {
            const auto id = static_cast<std::uint32_t>(i + 1);
            agents[i] = std::make_unique<simulated_agent::AgentClient>(running.home.agentOptions());
            agents[i]->setIdentity(id, *simulated_agent::keyFromHex(keyHex(id)));
            long status = 0;
            for (int attempt = 0; attempt < 100 && status != 200; ++attempt)
            {
                status = agents[i]->startup("v5.0.0").status;
                if (status != 200)
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }
            notStarted += status == 200 ? 0 : 1;
        });
    if (notStarted.load() != 0)
    {
        state.SkipWithError("an agent's start-up was not answered");
        return;
    }

    std::mutex mutex;
    std::vector<double> latencies;
    std::size_t answered = 0;
    std::size_t sent = 0;
    const fs::path bin = running.home.installed().home() / "bin";
    std::map<std::string, DaemonSample> before;
    std::map<std::string, DaemonSample> after;
    for (auto _ : state)
    {
        before = sampleDaemons(bin);
        const auto began = Clock::now();
        std::vector<std::thread> senders;
        for (std::size_t t = 0; t < kSenders; ++t)
        {
            senders.emplace_back(
                [&, t]
                {
                    std::vector<double> mine;
                    std::size_t ok = 0;
                    std::size_t tries = 0;
                    // Agent i sends at its own offset within each interval.
                    for (auto round = Clock::duration::zero(); round < kRun; round += kInterval)
                    {
                        for (std::size_t i = t; i < count; i += kSenders)
                        {
                            const auto slot = began + round + kInterval * i / count;
                            std::this_thread::sleep_until(slot);
                            const auto start = Clock::now();
                            const auto answer = agents[i]->keepAlive("v5.0.0", "host-" + std::to_string(i));
                            const auto took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                            ++tries;
                            mine.push_back(took);
                            ok += answer.status == 200 && took < 10000 ? 1 : 0;
                        }
                    }
                    std::lock_guard lock(mutex);
                    latencies.insert(latencies.end(), mine.begin(), mine.end());
                    answered += ok;
                    sent += tries;
                });
        }
        for (auto& sender : senders)
        {
            sender.join();
        }
        after = sampleDaemons(bin);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - began).count());
    }
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double share)
    { return latencies.empty() ? 0.0 : latencies[static_cast<std::size_t>(share * (latencies.size() - 1))]; };
    state.counters["median_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
    state.counters["answered_pct"] = sent == 0 ? 0.0 : 100.0 * static_cast<double>(answered) / static_cast<double>(sent);
    state.counters["keepalives"] = static_cast<double>(sent);
    const double seconds = std::chrono::duration<double>(kRun).count();
    for (const auto& [name, sample] : after)
    {
        const auto short_ = name.substr(name.rfind('-') + 1);
        state.counters[short_ + "_MiB"] = sample.residentMiB;
        state.counters[short_ + "_cores"] = (sample.cpuSeconds - before[name].cpuSeconds) / seconds;
    }
}
BENCHMARK(agentKeepalives)->Arg(1000)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
