// Local adds through the auth.sock dispatcher on the master: checks, key
// creation, the identity journal on disk and the writer thread running against
// a database daemon that accepts everything.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <poll.h>
#include <algorithm>

#include <shared/debug_op.h>
#include <tv_crypto/keystore.h>
#include <tv_enroll/enrolld.h>
#include <tv_enroll/identity_journal.h>
#include <tv_enroll/key_table.h>
#include <tv_enroll/key_writer.h>
#include <tv_enroll/local_server.h>
#include <tv_enroll/purge_journal.h>

namespace
{
// Answers "ok" to every framed query on queue/sockets/kdb.sock.
class AcceptingDatabase
{
public:
    AcceptingDatabase()
    {
        m_listener = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        strcpy(address.sun_path, "queue/sockets/kdb.sock");
        bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(m_listener, 8);
        m_thread = std::thread([this] { serve(); });
    }

    ~AcceptingDatabase()
    {
        m_running = false;
        m_thread.join();
        close(m_listener);
        unlink("queue/sockets/kdb.sock");
    }

private:
    static bool readAll(int fd, void* out, size_t count)
    {
        auto* p = static_cast<char*>(out);
        while (count > 0)
        {
            const ssize_t n = recv(fd, p, count, 0);
            if (n <= 0)
            {
                return false;
            }
            p += n;
            count -= static_cast<size_t>(n);
        }
        return true;
    }

    void serve()
    {
        std::vector<int> connections;
        while (m_running)
        {
            std::vector<pollfd> fds {{m_listener, POLLIN, 0}};
            for (int fd : connections)
            {
                fds.push_back({fd, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), 100) <= 0)
            {
                continue;
            }
            if (fds[0].revents & POLLIN)
            {
                connections.push_back(accept(m_listener, nullptr, nullptr));
            }
            for (size_t i = 1; i < fds.size(); ++i)
            {
                if (!(fds[i].revents & (POLLIN | POLLHUP)))
                {
                    continue;
                }
                uint32_t length = 0;
                std::string body;
                if (!readAll(fds[i].fd, &length, 4) || (body.resize(length), !readAll(fds[i].fd, body.data(), length)))
                {
                    close(fds[i].fd);
                    connections.erase(std::find(connections.begin(), connections.end(), fds[i].fd));
                    continue;
                }
                const char answer[] = "\x02\x00\x00\x00ok";
                send(fds[i].fd, answer, 6, MSG_NOSIGNAL);
            }
        }
        for (int fd : connections)
        {
            close(fd);
        }
    }

    int m_listener = -1;
    std::atomic<bool> m_running {true};
    std::thread m_thread;
};

void BM_LocalAdd(benchmark::State& state)
{
    char templ[] = "/tmp/bench_local_add.XXXXXX";
    const std::filesystem::path home = mkdtemp(templ);
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(home);
    std::filesystem::create_directories("queue/enrolld");
    std::filesystem::create_directories("queue/sockets");
    std::filesystem::create_directories("logs");
    TV_SetKeysFile((home / "client.keys").c_str());
    TV_PassEmptyKeyfile();
    TV_ReadKeys(&enrolld_keys, KEYS_RAW, 1);
    enrolld_cfg = {};
    enrolld_cfg.kdb_timeout = 1;
    enrolld_cfg.force = {1, 1, 1, 3600, 3600};
    enrolld_running = 1;
    enrolld_writer_reset();
    {
        AcceptingDatabase database;
        pthread_t writer;
        pthread_create(&writer, nullptr, run_writer, nullptr);
        long n = 0;
        for (auto _ : state)
        {
            const std::string request =
                R"({"function":"add","arguments":{"name":"agent-)" + std::to_string(n++) + R"(","ip":"any"}})";
            char* answer = local_dispatch(request.c_str());
            if (strncmp(answer, "{\"error\":0", 10) != 0)
            {
                state.SkipWithError(answer);
                free(answer);
                break;
            }
            free(answer);
        }
        enrolld_running = 0;
        enrolld_keys_lock_take();
        pthread_cond_signal(&enrolld_writer_cond);
        enrolld_keys_lock_release();
        pthread_join(writer, nullptr);
    }
    state.SetItemsProcessed(state.iterations());
    identity_journal_discard();
    purge_journal_discard();
    TV_FreeKeys(&enrolld_keys);
    enrolld_keys = {};
    std::filesystem::current_path(old);
    std::filesystem::remove_all(home);
}
} // namespace

BENCHMARK(BM_LocalAdd)->Iterations(3000)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
