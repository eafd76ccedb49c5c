// Legacy events from many TCP agents through the whole daemon road: listener loop,
// per-connection buffers, input queue, message workers, batch queue, dispatcher,
// and a receiver on the engine's ingest socket. Items are events delivered.
// The queue-edge case stands for an engine whose queue takes fewer events than an
// agent's backlog: bodies above that many events are refused as too large (413).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cjson/cJSON.h>
#include <portald/agent_status/agent_meta.h>
#include <portald/intake/dispatcher.h>
#include <portald/intake/input_queue.h>
#include <portald/intake/intake.h>
#include <portald/network/listener.h>
#include <portald/network/netbuffer.h>
#include <portald/network/sender.h>
#include <portald/daemon_config/settings.h>
#include <portald/startup.h>
#include <portald/state.h>
#include <shared/batch_queue_op.h>
#include <tv_crypto/secure_msg.h>
#include <tv_net/tv_net.h>

namespace
{
constexpr int kAgents = 64;
constexpr int kWorkers = 4;

std::atomic<uint64_t> g_delivered {0};
// Events per body the receiver takes; 0 takes any.
std::atomic<uint64_t> g_batch_limit {0};

struct Daemon
{
    httplib::Server receiver;
    uint16_t port = 0;
    std::vector<std::string> frames; // one framed message per agent
};

Daemon& daemon()
{
    static Daemon* d = []
    {
        auto* out = new Daemon;
        char templ[] = "/tmp/bench_event_intake.XXXXXX";
        if (mkdtemp(templ) == nullptr || chdir(templ) != 0)
        {
            abort();
        }
        std::filesystem::create_directories("queue/rids");
        std::filesystem::create_directories("queue/sockets");
        {
            std::ofstream keys("client.keys");
            for (int i = 1; i <= kAgents; ++i)
            {
                char line[128];
                snprintf(line, sizeof line, "%03d agent-%d any %064d\n", i, i, i);
                keys << line;
            }
        }
        TEST_TV_SetKeysFile("client.keys");
        portald_connect_road();
        portald_read_options();
        portald_remote_defaults(&portald_remote);
        portald_remote.protocol = REMOTE_TCP;
        portald_options.unauthenticated_max = 1048576;
        keys_rwlock_init();
        rem_queue_init(131072);
        rem_initList(1024);
        TV_ReadKeys(&portald_keys, KEYS_ENCRYPTION, 0);
        TV_StartCounter(&portald_keys);
        agent_metadata_init();

        out->receiver.set_address_family(AF_UNIX);
        out->receiver.Post("/events/enriched",
                           [](const httplib::Request& request, httplib::Response& response)
                           {
                               uint64_t events = 0;
                               for (size_t at = request.body.find("\nE "); at != std::string::npos;
                                    at = request.body.find("\nE ", at + 1))
                               {
                                   ++events;
                               }
                               const uint64_t limit = g_batch_limit.load();
                               if (limit != 0 && events > limit)
                               {
                                   response.status = 413;
                                   return;
                               }
                               g_delivered += events;
                           });
        out->receiver.bind_to_port("queue/sockets/engine-ingest-http.sock", 80);
        std::thread([out] { out->receiver.listen_after_bind(); }).detach();

        auto* events = batch_queue_init(131072);
        batch_queue_set_dispose(events, event_item_free);
        batch_queue_set_get_item_bytes(events, event_item_bytes);
        std::thread([events] { dispach_events_thread(events); }).detach();
        for (int i = 0; i < kWorkers; ++i)
        {
            std::thread([events] { rem_handler_main(events); }).detach();
        }

        portald_tcp_socket = TV_BindTCPPort(0, "127.0.0.1", 0);
        struct sockaddr_in address {};
        socklen_t length = sizeof address;
        getsockname(portald_tcp_socket, reinterpret_cast<struct sockaddr*>(&address), &length);
        out->port = ntohs(address.sin_port);
        portald_notify = wnotify_init(1024);
        wnotify_add(portald_notify, portald_tcp_socket, WO_READ);
        std::thread(
            []
            {
                for (;;)
                {
                    rem_set_now(time(nullptr));
                    rem_listener_pass(100);
                }
            })
            .detach();

        const std::string event = "1:/var/log/auth.log:Dec 19 10:00:00 host sshd[4242]: Accepted publickey for "
                                  "admin from 192.0.2.7 port 52200 ssh2";
        for (int i = 0; i < kAgents; ++i)
        {
            std::vector<char> wire(TV_SECMSG_OUTPUT_SIZE);
            const ssize_t size = CreateSecMSG(&portald_keys, event.data(), event.size(), wire.data(),
                                              static_cast<unsigned int>(i));
            char prefix[16];
            snprintf(prefix, sizeof prefix, "!%03d!", i + 1);
            const std::string payload = prefix + std::string(wire.data(), static_cast<size_t>(size));
            std::string frame(4, '\0');
            const auto n = static_cast<uint32_t>(payload.size());
            for (int b = 0; b < 4; ++b)
            {
                frame[static_cast<size_t>(b)] = static_cast<char>((n >> (8 * b)) & 0xffU);
            }
            out->frames.push_back(frame + payload);
        }
        return out;
    }();
    return *d;
}

// Events the daemon gave up on (the state document's failed events).
uint64_t failedEvents()
{
    cJSON* document = rem_create_state_json();
    const cJSON* received = cJSON_GetObjectItem(
        cJSON_GetObjectItem(cJSON_GetObjectItem(document, "metrics"), "messages"), "received_breakdown");
    const auto failed = static_cast<uint64_t>(cJSON_GetObjectItem(received, "events_failed")->valuedouble);
    cJSON_Delete(document);
    return failed;
}

// range(0): events per agent per round; range(1): events per body the receiver takes (0: any).
void BM_EventIntake(benchmark::State& state)
{
    Daemon& d = daemon();
    const int perAgent = static_cast<int>(state.range(0));
    g_batch_limit = static_cast<uint64_t>(state.range(1));
    const uint64_t failedBefore = failedEvents();
    std::vector<int> agents;
    for (int i = 0; i < kAgents; ++i)
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(d.port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
        agents.push_back(fd);
    }
    std::vector<std::string> bursts;
    for (const std::string& frame : d.frames)
    {
        std::string burst;
        for (int i = 0; i < perAgent; ++i)
        {
            burst += frame;
        }
        bursts.push_back(burst);
    }
    for (auto _ : state)
    {
        const uint64_t target =
            g_delivered.load() + failedEvents() + static_cast<uint64_t>(kAgents * perAgent);
        std::vector<std::thread> senders;
        for (int i = 0; i < kAgents; ++i)
        {
            senders.emplace_back(
                [&, i]
                {
                    const std::string& burst = bursts[static_cast<size_t>(i)];
                    size_t sent = 0;
                    while (sent < burst.size())
                    {
                        const ssize_t n = write(agents[static_cast<size_t>(i)], burst.data() + sent, burst.size() - sent);
                        if (n <= 0)
                        {
                            return;
                        }
                        sent += static_cast<size_t>(n);
                    }
                });
        }
        for (std::thread& sender : senders)
        {
            sender.join();
        }
        // Every event is delivered or given up on.
        while (g_delivered.load() + failedEvents() < target)
        {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    const uint64_t lost = failedEvents() - failedBefore;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kAgents * perAgent - lost));
    state.counters["lost"] = benchmark::Counter(static_cast<double>(lost));
    for (const int fd : agents)
    {
        close(fd);
    }
}
BENCHMARK(BM_EventIntake)->Args({100, 0})->Args({2000, 16})->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
BENCHMARK_MAIN();
