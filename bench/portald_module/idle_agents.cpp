// What the module holds for a fleet of verified agents that are idle between
// their keep-alives: 10,000 TLS connections, each of which posted one
// authenticated batch and then waits, kept by a child process so that only the
// module's side is in this process's resident memory. Reported: the resident
// memory and the heap the connections add, in all and per agent; then the same
// per connection for openings that stall in their ClientHello. The module reads
// client.keys from the fixed configuration directory, so the program runs in a
// private mount namespace over a temporary one.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include <portald/testsupport/agentToken.hpp>
#include <portald/testsupport/eventBatch.hpp>
#include <portald/testsupport/processMemory.hpp>

#include "moduleStack.hpp"

using namespace portald;
using benchstack::agentId;
using benchstack::keyOf;

namespace
{
constexpr int kAgents = 10000;
// Agents' keys in client.keys; the connections take them in turn.
constexpr int kKeys = 16;
constexpr int kClientThreads = 8;

// The fleet's side, in the child: each agent's connection makes its handshake, posts one batch, reads the 202 and
// stays open. One byte on `ready` once all are idle (0 when one failed); the child ends when `finish` closes.
[[noreturn]] void runFleet(uint16_t port, int ready, int finish)
{
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::vector<std::string> requests;
    for (int key = 0; key < kKeys; ++key)
    {
        const std::string body = testsupport::eventBatch(agentId(key), 1);
        requests.push_back("POST /stateless HTTP/1.1\r\nHost: manager\r\nContent-Type: application/json\r\n"
                           "protocol-version: 1\r\nAuthorization: Bearer "
                           + testsupport::agentRequestToken(agentId(key), keyOf(key), now)
                           + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    std::vector<SSL*> held(kAgents, nullptr);
    std::atomic<int> failed {0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kClientThreads; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                for (int i = t; i < kAgents; i += kClientThreads)
                {
                    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    sockaddr_in address {};
                    address.sin_family = AF_INET;
                    address.sin_port = htons(port);
                    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
                    SSL* ssl = SSL_new(context);
                    SSL_set_fd(ssl, fd);
                    const auto& request = requests[static_cast<std::size_t>(i % kKeys)];
                    char answer[512];
                    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
                                    && SSL_connect(ssl) == 1
                                    && SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0
                                    && SSL_read(ssl, answer, sizeof answer) > 12
                                    && std::string(answer, 12) == "HTTP/1.1 202";
                    failed += ok ? 0 : 1;
                    held[static_cast<std::size_t>(i)] = ssl;
                }
            });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    const char result = failed == 0 ? 1 : 0;
    (void)!::write(ready, &result, 1);
    char ignored = 0;
    (void)!::read(finish, &ignored, 1);
    std::_Exit(0);
}

// The bytes allocated, by the C library's allocator's own count.
std::size_t heapInUse()
{
    const auto info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

int g_ready = -1;
int g_finish = -1;
int g_port = 0;

void idleVerifiedAgents(benchmark::State& state)
{
    for (auto _ : state)
    {
        const uint64_t before = testsupport::processMemory("VmRSS");
        const std::size_t heapBefore = heapInUse();
        const char go = 1;
        (void)!::write(g_finish, &go, 1);
        char result = 0;
        if (::read(g_ready, &result, 1) != 1 || result != 1)
        {
            state.SkipWithError("an agent was not served");
            break;
        }
        // The last answers' buffers are given back once their connections are idle.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double added = static_cast<double>(testsupport::processMemory("VmRSS") - before);
        const double held = static_cast<double>(heapInUse() - heapBefore);
        state.counters["agents"] = kAgents;
        state.counters["rss_added_mib"] = added / (1024.0 * 1024.0);
        state.counters["rss_per_agent_kib"] = added / 1024.0 / kAgents;
        // What the allocator hands out, without what it keeps free in its arenas.
        state.counters["heap_per_agent_kib"] = held / 1024.0 / kAgents;
    }
}
BENCHMARK(idleVerifiedAgents)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The first bytes of a real ClientHello record.
std::string clientHelloStart(std::size_t length)
{
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(context);
    BIO* input = BIO_new(BIO_s_mem());
    BIO* output = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, input, output);
    SSL_connect(ssl);
    char* data = nullptr;
    const long size = BIO_get_mem_data(output, &data);
    std::string start(data, static_cast<std::size_t>(std::min<long>(size, static_cast<long>(length))));
    SSL_free(ssl);
    SSL_CTX_free(context);
    return start;
}

// Connections that sent part of their ClientHello and stall, from enough loopback addresses that none
// meets the cap of handshakes per address; held by this process, whose side holds only descriptors.
void stalledOpenings(benchmark::State& state)
{
    constexpr int kOpenings = 2000;
    constexpr int kAddresses = 100;
    const std::string part = clientHelloStart(100);
    for (auto _ : state)
    {
        std::vector<int> held;
        held.reserve(kOpenings);
        const uint64_t before = testsupport::processMemory("VmRSS");
        const std::size_t heapBefore = heapInUse();
        for (int i = 0; i < kOpenings; ++i)
        {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in source {};
            source.sin_family = AF_INET;
            source.sin_addr.s_addr = htonl(0x7f010000U + static_cast<uint32_t>(i % kAddresses) + 1);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(g_port));
            ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0
                || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
                || ::send(fd, part.data(), part.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(part.size()))
            {
                state.SkipWithError("an opening could not be made");
                break;
            }
            held.push_back(fd);
        }
        // Each has been read and waits for the rest of its ClientHello.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double added = static_cast<double>(testsupport::processMemory("VmRSS") - before);
        const double heap = static_cast<double>(heapInUse() - heapBefore);
        state.counters["openings"] = kOpenings;
        state.counters["rss_per_opening_kib"] = added / 1024.0 / kOpenings;
        state.counters["heap_per_opening_kib"] = heap / 1024.0 / kOpenings;
        for (const int fd : held)
        {
            ::close(fd);
        }
    }
}
BENCHMARK(stalledOpenings)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    benchstack::ModuleStack stack;
    // Before any thread: the namespaces, the descriptors, the fleet's child, then the module.
    if (!stack.enterPrivateMounts())
    {
        return 0;
    }
    rlimit files {};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4 * kAgents));
    setrlimit(RLIMIT_NOFILE, &files);
    stack.prepare(kKeys);
    // Idle for as long as the fleet takes to connect.
    stack.record.http_idle_timeout = 3600;
    int ready[2];
    int finish[2];
    if (::pipe(ready) != 0 || ::pipe(finish) != 0)
    {
        std::perror("pipe");
        return 1;
    }
    const pid_t fleet = ::fork();
    if (fleet == 0)
    {
        ::close(ready[0]);
        ::close(finish[1]);
        char go = 0;
        if (::read(finish[0], &go, 1) != 1)
        {
            std::_Exit(0);
        }
        runFleet(static_cast<uint16_t>(stack.record.https_port), ready[1], finish[0]);
    }
    ::close(ready[1]);
    ::close(finish[0]);
    g_ready = ready[0];
    g_port = stack.record.https_port;
    g_finish = finish[1];
    stack.start();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ::close(g_finish);
    ::waitpid(fleet, nullptr, 0);
    stack.stop();
    return 0;
}
