// Documents per second through the gateway's index into the connector's queue, with a
// loopback sink that answers every bulk request so the queue keeps draining; and per second
// from the gateway to a sink that answers as an indexer does, with an item per document.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <base/logging/control.hpp>
#include <kiconnector/kindexerConnector.hpp>

#include "../verdictd/lineCount.hpp"

namespace
{
// Reads HTTP/1.1 requests with a Content-Length body and answers each with an all-accepted bulk
// result: with no items, or, itemized, with one of an indexer's items for each document.
class BulkSink
{
public:
    explicit BulkSink(bool itemized = false)
        : m_itemized(itemized)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_listener, 4) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        {
            std::abort();
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }

    ~BulkSink()
    {
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_thread.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    uint64_t answered() const { return m_answered.load(); }

private:
    // The answer to a bulk of `documents`, each an action line and a document line.
    std::string answer(std::size_t documents) const
    {
        static const std::string item =
            R"({"create":{"_index":"kelto-events-5.x-2026.12.31","_id":"0197a3c2-aa41-7c3d-9f00-4e5d6c7b8a90",)"
            R"("_version":1,"result":"created","_shards":{"total":2,"successful":1,"failed":0},"_seq_no":4711,)"
            R"("_primary_term":1,"status":201}})";
        std::string body = R"({"took":0,"errors":false,"items":[)";
        if (m_itemized)
        {
            body.reserve(body.size() + documents * (item.size() + 1) + 2);
            for (std::size_t i = 0; i < documents; ++i)
            {
                body.append(i == 0 ? "" : ",").append(item);
            }
        }
        body += "]}";
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size())
               + "\r\n\r\n" + body;
    }

    void serve(int client)
    {
        std::string buffer;
        std::vector<char> chunk(1 << 16);
        std::size_t scanned = 0;
        std::size_t bodyStart = 0;
        std::size_t needed = 0;
        while (!m_stop)
        {
            if (needed == 0)
            {
                // Look for the end of the headers only in what arrived since the last look.
                const auto headerEnd = buffer.find("\r\n\r\n", scanned > 3 ? scanned - 3 : 0);
                scanned = buffer.size();
                if (headerEnd != std::string::npos)
                {
                    std::size_t contentLength = 0;
                    if (const auto at = buffer.find("Content-Length: "); at != std::string::npos && at < headerEnd)
                    {
                        contentLength = std::strtoull(buffer.c_str() + at + 16, nullptr, 10);
                    }
                    bodyStart = headerEnd + 4;
                    needed = bodyStart + contentLength;
                }
            }
            if (needed != 0 && buffer.size() >= needed)
            {
                const auto documents =
                    static_cast<std::size_t>(verdictd::bench::countLines(buffer.data() + bodyStart, needed - bodyStart) / 2);
                const auto answer = this->answer(documents);
                buffer.erase(0, needed);
                needed = 0;
                scanned = 0;
                if (::send(client, answer.data(), answer.size(), MSG_NOSIGNAL) < 0)
                {
                    return;
                }
                m_answered += documents;
                continue;
            }
            const auto received = ::recv(client, chunk.data(), chunk.size(), 0);
            if (received <= 0)
            {
                return;
            }
            buffer.append(chunk.data(), static_cast<std::size_t>(received));
        }
    }

    void run()
    {
        std::vector<std::thread> clients;
        std::vector<int> sockets;
        while (!m_stop)
        {
            const int client = ::accept(m_listener, nullptr, nullptr);
            if (client < 0)
            {
                break;
            }
            sockets.push_back(client);
            clients.emplace_back([this, client] { serve(client); });
        }
        for (const int client : sockets)
        {
            ::shutdown(client, SHUT_RDWR);
        }
        for (auto& client : clients)
        {
            client.join();
        }
        for (const int client : sockets)
        {
            ::close(client);
        }
    }

    const bool m_itemized;
    std::atomic<uint64_t> m_answered {0};
    int m_listener {-1};
    uint16_t m_port {0};
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

void BM_IndexIntoQueue(benchmark::State& state)
{
    logging::initStandaloneIfNeeded(logging::Level::Error);
    BulkSink sink;
    const std::string config = R"({"hosts":[")" + sink.url()
                               + R"("],"max_queue_bytes":1073741824,"bulk_max_bytes":8388608,"flush_interval_seconds":1})";
    kiconnector::KIndexerConnector gateway(config, 100);
    const std::string document(static_cast<std::size_t>(state.range(0)), 'x');
    const std::string event = R"({"event":{"original":")" + document + R"("},"agent":{"id":"001"}})";
    for (auto _ : state)
    {
        gateway.index("kelto-events", event);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(event.size()));
    state.counters["dropped"] = static_cast<double>(gateway.getDroppedEvents());
    gateway.shutdown();
}
} // namespace

// A fixed count keeps the queue below its limit, so the refusal path is not what is measured.
BENCHMARK(BM_IndexIntoQueue)->Arg(200)->Arg(2000)->Iterations(400000)->UseRealTime();

// Documents of 1000 bytes indexed at once and timed until the sink has answered for all of
// them: the connector's one ordered bulk at a time, built, sent and its answer read, is the
// limit. Argument: whether the answers carry an item per document, as an indexer's do.
void BM_DrainToIndexer(benchmark::State& state)
{
    constexpr uint64_t DOCUMENTS = 200000;
    logging::initStandaloneIfNeeded(logging::Level::Error);
    BulkSink sink(state.range(0) != 0);
    const std::string config = R"({"hosts":[")" + sink.url()
                               + R"("],"max_queue_bytes":1073741824,"bulk_max_bytes":8388608,"flush_interval_seconds":0})";
    kiconnector::KIndexerConnector gateway(config, 100);
    const std::string event = R"({"event":{"original":")" + std::string(960, 'x') + R"("},"agent":{"id":"001"}})";
    uint64_t expected = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        for (uint64_t i = 0; i < DOCUMENTS; ++i)
        {
            gateway.index("kelto-events", event);
        }
        expected += DOCUMENTS;
        while (sink.answered() < expected)
        {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(DOCUMENTS));
    state.counters["dropped"] = static_cast<double>(gateway.getDroppedEvents());
    gateway.shutdown();
}
BENCHMARK(BM_DrainToIndexer)
    ->ArgName("itemized")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// One gateway that many threads index into at once, as the router workers do: what they
// share for each document shows as the time per document growing with the threads. With
// an indexer that never answers, its queue is filled first and every document is refused.
struct SharedGateway
{
    std::unique_ptr<BulkSink> sink;
    std::unique_ptr<kiconnector::KIndexerConnector> gateway;
    std::string event;
};
SharedGateway shared;

void startSharedGateway(const benchmark::State& state)
{
    logging::initStandaloneIfNeeded(logging::Level::Error);
    const bool refusing = state.range(0) != 0;
    shared.sink = std::make_unique<BulkSink>();
    const std::string config = R"({"hosts":[")" + (refusing ? std::string("http://127.0.0.1:1") : shared.sink->url())
                               + R"("],"max_queue_bytes":)" + (refusing ? "16777216" : "1073741824")
                               + R"(,"bulk_max_bytes":8388608,"flush_interval_seconds":1})";
    shared.gateway = std::make_unique<kiconnector::KIndexerConnector>(config, 100);
    shared.event = R"({"event":{"original":")" + std::string(200, 'x') + R"("},"agent":{"id":"001"}})";
    while (refusing && shared.gateway->getDroppedEvents() == 0)
    {
        shared.gateway->index("kelto-events", shared.event);
    }
}

void stopSharedGateway(const benchmark::State&)
{
    shared.gateway->shutdown();
    shared.gateway.reset();
    shared.sink.reset();
}

void BM_IndexFromThreads(benchmark::State& state)
{
    for (auto _ : state)
    {
        shared.gateway->index("kelto-events", shared.event);
    }
    state.SetItemsProcessed(state.iterations());
}
// Argument: 0 while the queue drains, 1 while it stays full. The count per thread keeps a
// draining queue below its limit.
BENCHMARK(BM_IndexFromThreads)
    ->ArgName("full")
    ->Arg(0)
    ->Arg(1)
    ->Setup(startSharedGateway)
    ->Teardown(stopSharedGateway)
    ->Threads(1)
    ->Threads(4)
    ->Threads(8)
    ->Threads(15)
    ->Iterations(100000)
    ->UseRealTime();

BENCHMARK_MAIN();
