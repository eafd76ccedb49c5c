// The keepalive benchmarks' driver processes, each running its share of simulated agents.
#pragma once
// Simulated agents spread over driver processes, this program started again with "--drive-agents": each agent
// takes two to three descriptors, more than one process may open here for 10,000 agents. A driver starts its
// share of the agents, says "ready", waits for the common start time on its standard input, sends the keep-alives
// and writes its counts and latencies to its standard output.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <simulated_agent/agentClient.hpp>
#include <simulated_agent/tokens.hpp>

namespace simulated_agent::bench
{
using Clock = std::chrono::steady_clock;

// The first argument of a driver process; driverShare recognises driver mode by it.
inline constexpr const char* kDriveAgents = "--drive-agents";
inline constexpr std::size_t kAgentsPerDriver = 2500;
// Upper limit of threads in a driver. It is also the stride by which the threads divide the
// agents, so both loops that use it must keep start and step in line.
inline constexpr std::size_t kSendersPerDriver = 256;
inline constexpr auto kInterval = std::chrono::seconds(6);
// With an interval of 6 seconds this makes five rounds, so each agent sends five keep-alives.
inline constexpr auto kRun = std::chrono::seconds(30);

// What the agents of one or all drivers saw.
struct KeepaliveCounts
{
    std::size_t notStarted {0};
    std::size_t sent {0};
    std::size_t onTime {0};
    // Answered, but not 200.
    std::size_t refused {0};
    // No answer within the agents' time-out.
    std::size_t lost {0};
    // In milliseconds, one entry for each keep-alive sent, answered or not, and in no particular
    // order until the benchmark sorts them.
    std::vector<double> latenciesMs;
};

// Agents `first` .. `first + count - 1` of `all`, their keys from `keyHex`.
struct DriverShare
{
    std::string baseUrl;
    std::string caFile;
    // Agent IDs start at 1, while the indexes inside a driver start at 0.
    std::uint32_t first {1};
    std::size_t count {0};
    std::size_t all {0};
};

// Calls work once for each index below count and returns when all calls are done. Thread t takes
// t, t + 256, t + 512 and so on; for 2500 items thread 0 ends at 2304. Calls run at the same time,
// so work must only touch data of its own index or synchronise. A count of 0 starts no thread.
inline void eachInThreads(std::size_t count, const std::function<void(std::size_t)>& work)
{
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kSendersPerDriver && t < count; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                for (std::size_t i = t; i < count; i += kSendersPerDriver)
                {
                    work(i);
                }
            });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
}

// The driver's side; returns the exit status.
inline int driveAgents(const DriverShare& share, const std::function<std::string(std::uint32_t)>& keyHex)
{
    // Raises the soft descriptor limit to the hard one before the agents open their connections;
    // no extra rights are needed for that.
    rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    AgentClient::Options options;
    options.baseUrl = share.baseUrl;
    options.caFile = share.caFile;
    // Sized in advance so that each thread fills its own slots and the vector never reallocates
    // while others use it.
    std::vector<std::unique_ptr<AgentClient>> agents(share.count);
    std::atomic<std::size_t> notStarted {0};
    eachInThreads(share.count,
                  [&](std::size_t i)
                  {
                      const auto id = share.first + static_cast<std::uint32_t>(i);
                      agents[i] = std::make_unique<AgentClient>(options);
                      // The result of keyFromHex is used without a test, so the keyHex passed in
                      // must return a key it can read.
                      agents[i]->setIdentity(id, *keyFromHex(keyHex(id)));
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
    // The line must be flushed at once: the benchmark blocks on it in Driver::ready and sends
    // nothing before it arrives.
    std::cout << "ready " << notStarted.load() << std::endl;
    long long beganNs = 0;
    std::string word;
    // Waits here for the start. If the benchmark closes the pipe, for instance because another
    // driver failed, the read ends and the driver exits with status 1.
    if (!(std::cin >> word >> beganNs) || word != "go")
    {
        return 1;
    }
    // The number is the benchmark's steady clock reading in nanoseconds. It has meaning here
    // because both processes run on the same machine and share that clock.
    const Clock::time_point began {std::chrono::nanoseconds(beganNs)};
    std::mutex mutex;
    KeepaliveCounts counts;
    std::vector<std::thread> senders;
    for (std::size_t t = 0; t < kSendersPerDriver && t < share.count; ++t)
    {
        senders.emplace_back(
            [&, t]
            {
                // Each thread counts for itself and merges once at the end, so no lock is taken
                // between keep-alives where it could disturb the timing.
                KeepaliveCounts mine;
                // Agent i sends at its own offset within each interval, over all drivers' agents.
                for (auto round = Clock::duration::zero(); round < kRun; round += kInterval)
                {
                    for (std::size_t i = t; i < share.count; i += kSendersPerDriver)
                    {
                        const auto index = share.first - 1 + i;
                        std::this_thread::sleep_until(began + round + kInterval * index / share.all);
                        const auto start = Clock::now();
                        const auto answer = agents[i]->keepAlive("v5.0.0", "host-" + std::to_string(index));
                        const auto took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                        ++mine.sent;
                        mine.latenciesMs.push_back(took);
                        // Every keep-alive lands in exactly one of three counts, so onTime,
                        // refused and lost add up to sent. A status of 0 stands for no answer.
                        if (answer.status == 200 && took < 10000)
                        {
                            ++mine.onTime;
                        }
                        else if (answer.status != 0)
                        {
                            ++mine.refused;
                        }
                        else
                        {
                            ++mine.lost;
                        }
                    }
                }
                std::lock_guard lock(mutex);
                counts.sent += mine.sent;
                counts.onTime += mine.onTime;
                counts.refused += mine.refused;
                counts.lost += mine.lost;
                counts.latenciesMs.insert(counts.latenciesMs.end(), mine.latenciesMs.begin(), mine.latenciesMs.end());
            });
    }
    for (auto& sender : senders)
    {
        sender.join();
    }
    // Five numbers and then one latency per line, in the order Driver::collect reads them. The
    // last of the five tells it how many latencies follow.
    std::cout << "done " << counts.sent << ' ' << counts.onTime << ' ' << counts.refused << ' ' << counts.lost << ' '
              << counts.latenciesMs.size() << '\n';
    for (const auto latency : counts.latenciesMs)
    {
        std::cout << latency << '\n';
    }
    std::cout.flush();
    return std::cout.good() ? 0 : 1;
}

// Order and number must match driverShare: six arguments, which with the program name make the
// argc of 7 expected there.
inline std::vector<std::string> driverArguments(const DriverShare& share)
{
    return {kDriveAgents, share.baseUrl, share.caFile, std::to_string(share.first), std::to_string(share.count),
            std::to_string(share.all)};
}

// The driver's share from its arguments after kDriveAgents.
inline std::optional<DriverShare> driverShare(int argc, char** argv)
{
    // The count is tested first, so argv[1] is read only when it exists. Any other command line
    // means a normal benchmark run.
    if (argc != 7 || std::strcmp(argv[1], kDriveAgents) != 0)
    {
        return std::nullopt;
    }
    DriverShare share;
    share.baseUrl = argv[2];
    share.caFile = argv[3];
    share.first = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10));
    share.count = std::strtoul(argv[5], nullptr, 10);
    share.all = std::strtoul(argv[6], nullptr, 10);
    return share;
}

// One driver process seen from the benchmark: its standard input and output as pipes.
class Driver
{
public:
    explicit Driver(const DriverShare& share)
    {
        int toChild[2];
        int fromChild[2];
        // After a failure here both streams stay null, and ready, go and collect then return
        // false.
        if (pipe(toChild) != 0 || pipe(fromChild) != 0)
        {
            return;
        }
        const auto arguments = driverArguments(share);
        // The argument list is complete before the fork, so the child only has to make plain
        // system calls before execv. It points into arguments, which must live until then.
        std::vector<char*> argv {const_cast<char*>("/proc/self/exe")};
        for (const auto& argument : arguments)
        {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0)
        {
            dup2(toChild[0], STDIN_FILENO);
            dup2(fromChild[1], STDOUT_FILENO);
            // Drops all other inherited descriptors, among them the pipe ends of drivers started
            // earlier. A driver holding another's input open would keep that one from seeing its
            // end.
            closefrom(STDERR_FILENO + 1);
            execv("/proc/self/exe", argv.data());
            // Reached only when execv fails. _exit skips exit handlers and buffered output copied
            // from the benchmark, and ready then sees the end of the pipe.
            _exit(126);
        }
        // The benchmark gives up its copies of the child's ends; otherwise it would never see the
        // end of the output after the driver exits.
        close(toChild[0]);
        close(fromChild[1]);
        m_in = fdopen(toChild[1], "w");
        m_out = fdopen(fromChild[0], "r");
    }
    ~Driver()
    {
        // Closing the input first releases a driver that still waits for its start time. Only then
        // is it waited for, so that no zombie stays behind; a driver in the middle of its run is
        // waited for until it ends.
        if (m_in != nullptr)
        {
            std::fclose(m_in);
        }
        if (m_out != nullptr)
        {
            std::fclose(m_out);
        }
        if (m_pid > 0)
        {
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }
    // The object owns a process and two streams, and a copy would close and wait for them twice.
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // Waits for the driver's agents to be started; false when the driver failed.
    bool ready(KeepaliveCounts& counts)
    {
        unsigned long notStarted = 0;
        if (m_out == nullptr || std::fscanf(m_out, " ready %lu", &notStarted) != 1)
        {
            return false;
        }
        counts.notStarted += notStarted;
        return true;
    }

    bool go(Clock::time_point began)
    {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(began.time_since_epoch()).count();
        // The flush is needed because the stream is buffered and the driver would otherwise keep
        // waiting for the line.
        return m_in != nullptr && std::fprintf(m_in, "go %lld\n", static_cast<long long>(ns)) > 0 && std::fflush(m_in) == 0;
    }

    // Adds the driver's counts and latencies once it is done.
    bool collect(KeepaliveCounts& counts)
    {
        unsigned long sent = 0;
        unsigned long onTime = 0;
        unsigned long refused = 0;
        unsigned long lost = 0;
        unsigned long n = 0;
        // To be called after ready and go; it blocks until the driver has finished. The leading
        // blank in the format skips the line end left over from the ready line.
        if (m_out == nullptr || std::fscanf(m_out, " done %lu %lu %lu %lu %lu", &sent, &onTime, &refused, &lost, &n) != 5)
        {
            return false;
        }
        counts.sent += sent;
        counts.onTime += onTime;
        counts.refused += refused;
        counts.lost += lost;
        for (unsigned long i = 0; i < n; ++i)
        {
            double latency = 0;
            // The counts have been added by now, so a false result can leave counts partly filled;
            // the caller gives up the run in that case.
            if (std::fscanf(m_out, " %lf", &latency) != 1)
            {
                return false;
            }
            counts.latenciesMs.push_back(latency);
        }
        return true;
    }

private:
    // Stays -1 unless a child was started, so the destructor waits only for a real process.
    pid_t m_pid {-1};
    FILE* m_in {nullptr};
    FILE* m_out {nullptr};
};
} // namespace simulated_agent::bench
